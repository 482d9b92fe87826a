#include "cli/commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/bridge_files.h"
#include "cli/cli_files.h"
#include "cli/cli_platform.h"
#include "cli/console.h"
#include "cli/service.h"
#include "cli/exit_status.h"
#include "cli/monitor.h"
#include "control/port_target.h"
#include "control/module_host.h"
#include "web/users_file.h"
#include "web/web_server.h"
#include "web/web_users.h"
#include "control/module_link.h"
#include "control/module_session.h"
#include "protocol/module_identity.h"
#include "modbus/modbus_server.h"
#include "mqtt/bridge_messages.h"
#include "mqtt/mqtt_bridge.h"
#include "plot/log_reader.h"
#include "plot/plot_page.h"
#include "record/output_file.h"
#include "version.h"

namespace {

// The link of a command that shows no frames.
struct CQuietLink {
    CModuleLink link;

    // False after saying on the console why the port did not open.
    bool Open(const CPortTarget& port, CConsole& console) {
        if (const CFailure failure = port.Open(link); failure.Failed()) {
            console.Say(failure.detail);
            return false;
        }
        return true;
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The log's name with .html for its .csv (or after it, when it has none).
std::string PageNameFor(const std::string& log) {
    std::filesystem::path page(log);
    if (page.extension() == ".csv" || page.extension() == ".CSV") {
        page.replace_extension(".html");
        return page.string();
    }
    return log + ".html";
}

}  // namespace

namespace commands {

int Info(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    // What the session says of the module that matters here: its name, or its loss.
    struct CIdentityEvents : IModuleSessionEvents {
        void OnFrame(const CTelemetryRecord&) override {}
        void OnIdentity(const CModuleIdentity& identity) override { text = identity.InfoText(); }
        void OnLost() override { lost = true; }
        std::string text;
        bool lost = false;
    } events;
    const double seconds = request.seconds > 0 ? request.seconds : 3.0;
    CModuleSession session(port, events);
    if (const CFailure failure = session.Open(); failure.Failed()) {
        console.Say(failure.detail);
        return exit_status::kFailed;
    }
    session.AskIdentity();
    const auto start = std::chrono::steady_clock::now();
    while (events.text.empty() && !events.lost && SecondsSince(start) < seconds &&
           !cli_platform::StopRequested()) {
        session.Work(true);
    }
    if (events.text.empty()) {
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", seconds);
        console.Say(events.lost ? port.Label() + " went away"
                                : "no answer from the module on " + port.Label() + " within " +
                                      waited + " s");
        return exit_status::kFailed;
    }
    // The info box's three lines, each on a line of its own.
    for (const char c : events.text) {
        if (c != '\r') {
            std::fputc(c, stdout);
        }
    }
    return exit_status::kDone;
}

int Send(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    CQuietLink quiet;
    if (!quiet.Open(port, console)) {
        return exit_status::kFailed;
    }
    CModuleLink& link = quiet.link;
    const bool sent = request.command == CCliRequest::ECommand::Relay
                          ? link.SetRelay(request.outputs.relay, request.outputs.on)
                          : link.SetPwm(request.outputs.pwm);
    if (!sent) {
        console.Say("could not send the command to " + port.Label());
        return exit_status::kFailed;
    }
    return exit_status::kDone;
}

int Monitor(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    CMonitor monitor(request, port, console);
    return monitor.Run();
}

// A users file that is not private, or options the page cannot serve with, are the
// command line's to mend.
// The program's own lines of the web page's /metrics.
static std::string MqttMetrics(const CMqttBridge::CStats& stats) {
    return CWebApi::Metric("nimla_mqtt_broker_connected", "gauge",
                           "1 while the broker has the bridge, else 0.", stats.connected ? 1 : 0) +
           CWebApi::Metric("nimla_mqtt_messages_published_total", "counter",
                           "Messages handed to the broker since the start.",
                           static_cast<double>(stats.published));
}

static std::string ModbusMetrics(const CModbusGateway::CStats& stats) {
    return CWebApi::Metric("nimla_modbus_clients", "gauge", "Modbus clients connected now.",
                           stats.clients) +
           CWebApi::Metric("nimla_modbus_requests_total", "counter",
                           "Modbus requests read since the gateway listened.",
                           static_cast<double>(stats.requests));
}

static int WebFailureStatus(const CFailure& failure) {
    return failure.kind == CFailure::EKind::Refused || failure.kind == CFailure::EKind::Invalid
               ? exit_status::kUsage
               : exit_status::kFailed;
}

int Mqtt(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    CMqttBridge::CSettings settings = request.mqtt.bridge;
    settings.ids = request.mqtt.ids;
    // A host name with nothing an id can keep leaves the settings' own default.
    const std::string bridgeId = request.mqtt.bridgeId.empty()
                                     ? CBridgeMessages::IdFromSerial(cli_platform::HostName())
                                     : request.mqtt.bridgeId;
    if (!bridgeId.empty()) {
        settings.bridgeId = bridgeId;
    }
    settings.version = NIMLA_VERSION_TEXT;
    if (!request.mqtt.passwordFile.empty()) {
        // The password only ever comes from a file, which the user can keep to himself:
        // a command line or the environment shows it to every process of the machine.
        if (const CFailure failure =
                bridge_files::ReadPassword(request.mqtt.passwordFile, &settings.password);
            failure.Failed()) {
            console.Say(failure.detail);
            return exit_status::kFailed;
        }
    }
    if (!settings.caFile.empty()) {
        // A file that holds no certificate, or that this user may not read, would fail
        // every handshake for ever: the command line is wrong, not the broker away.
        if (const CFailure failure = bridge_files::CheckCaFile(settings.caFile); failure.Failed()) {
            console.Say(failure.detail);
            return failure.kind == CFailure::EKind::Refused ? exit_status::kUsage
                                                            : exit_status::kFailed;
        }
    }
    // One host under the bridge and, with --modbus, the gateway too, on the same
    // sessions: a relay set on either side shows on both.
    const auto say = [&console](const std::string& line) { console.Say(line); };
    const CMqttBridge* ending = nullptr;
    CModuleHost host(
        {request.PortGiven() ? request.ports : std::vector<CPortTarget>{port}, request.seconds},
        say, [&ending] { return cli_platform::StopRequested() || ending->Ended(); });
    CMqttBridge bridge(settings, host, say);
    ending = &bridge;
    if (const CFailure failure = bridge.Start(); failure.Failed()) {
        console.Say(failure.detail);
        return exit_status::kFailed;
    }
    std::unique_ptr<CModbusGateway> gateway;
    if (request.mqtt.modbusToo) {
        const std::vector<int> ids = ModbusUnits(request.modbus.units, host.Count());
        std::vector<CModbusGateway::CUnit> units;
        for (std::size_t i = 0; i < host.Count(); ++i) {
            units.push_back({ids[i], &host.Session(i)});
        }
        gateway = std::make_unique<CModbusGateway>(request.modbus.gateway, units, say);
        if (const CFailure failure = gateway->Listen(); failure.Failed()) {
            console.Say(failure.detail);
            return exit_status::kFailed;
        }
        host.Add(*gateway);
    }
    std::unique_ptr<CWebServer> web;
    if (request.web.asked) {
        web = std::make_unique<CWebServer>(request.web.server, host, say, [&bridge, &gateway] {
            return MqttMetrics(bridge.Stats()) + (gateway ? ModbusMetrics(gateway->Stats()) : "");
        });
        if (const CFailure failure = web->Start(); failure.Failed()) {
            console.Say(failure.detail);
            return WebFailureStatus(failure);
        }
        host.Add(*web);
    }
    host.Add(bridge);
    host.Open(nullptr);
    host.Run();
    return bridge.Ended() ? exit_status::kFailed : exit_status::kDone;
}

int Modbus(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    CModbusServer::CSettings settings;
    settings.ports = request.PortGiven() ? request.ports : std::vector<CPortTarget>{port};
    settings.units = request.modbus.units;
    settings.gateway = request.modbus.gateway;
    settings.seconds = request.seconds;
    const auto say = [&console](const std::string& line) { console.Say(line); };
    // --web: the page on the same host as the gateway.
    std::unique_ptr<CWebServer> web;
    CFailure webFailure;
    if (request.web.asked) {
        settings.beside = [&](CModuleHost& host, const CModbusGateway& gateway) {
            web = std::make_unique<CWebServer>(request.web.server, host, say, [&gateway] {
                return ModbusMetrics(gateway.Stats());
            });
            webFailure = web->Start();
            if (!webFailure.Failed()) {
                host.Add(*web);
            }
            return webFailure;
        };
    }
    CModbusServer server(settings, say, [] { return cli_platform::StopRequested(); });
    if (server.Run()) {
        return exit_status::kDone;
    }
    return webFailure.Failed() ? WebFailureStatus(webFailure) : exit_status::kFailed;
}

int Web(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    const auto say = [&console](const std::string& line) { console.Say(line); };
    CModuleHost host(
        {request.PortGiven() ? request.ports : std::vector<CPortTarget>{port}, request.seconds},
        say, [] { return cli_platform::StopRequested(); });
    CWebServer web(request.web.server, host, say);
    if (const CFailure failure = web.Start(); failure.Failed()) {
        console.Say(failure.detail);
        return WebFailureStatus(failure);
    }
    host.Add(web);
    host.Open(nullptr);
    host.Run();
    return exit_status::kDone;
}

int WebUser(const CCliRequest& request, const CPortTarget&, CConsole& console) {
    const std::string& file = request.webUser.usersFile;
    std::string text;
    if (const CFailure failure = users_file::Read(file, &text);
        failure.Failed() &&
        !(failure.kind == CFailure::EKind::NotThere && request.webUser.action == "add")) {
        console.Say(failure.detail);
        return WebFailureStatus(failure);
    }
    CWebUsers users;
    if (const CFailure failure = CWebUsers::Parse(text, file, &users); failure.Failed()) {
        console.Say(failure.detail);
        return exit_status::kFailed;
    }
    const std::string& name = request.webUser.name;
    if (request.webUser.action == "remove") {
        if (!users.Remove(name)) {
            console.Say("there is no user " + name + " in " + file);
            return exit_status::kFailed;
        }
    } else {
        // Twice from a terminal, where a slip of a finger goes unseen; once from a pipe.
        std::string password;
        std::string again;
        bool terminal = false;
        std::string problem;
        if (!cli_platform::ReadPassword("password for " + name + ": ", &password, &terminal) ||
            password.empty()) {
            problem = terminal ? "no password given" : "no password on standard input";
        } else if (terminal &&
                   (!cli_platform::ReadPassword("the same again: ", &again, &terminal) ||
                    again != password)) {
            problem = "the two passwords differ";
        }
        if (!problem.empty()) {
            console.Say(problem + "; " + name + " is not added");
            return exit_status::kFailed;
        }
        users.Set(name, request.webUser.role, password);
    }
    if (const CFailure failure = users_file::Write(file, users.Text()); failure.Failed()) {
        console.Say(failure.detail);
        return exit_status::kFailed;
    }
    return exit_status::kDone;
}

int Service(const CCliRequest& request, const CPortTarget&, CConsole& console) {
    return CService::Control(request, console);
}

int Plot(const CCliRequest& request, const CPortTarget&, CConsole& console) {
    const std::string& log = request.plot.log;
    std::error_code ignored;
    if (std::filesystem::is_directory(log, ignored)) {
        console.Say(log + " is a directory; give the name of a log");
        return exit_status::kFailed;
    }
    std::string text;
    if (const CFailure failure = cli_files::ReadWhole(log, &text); failure.Failed()) {
        console.Say("cannot read " + failure.detail);
        return exit_status::kFailed;
    }
    CLogTable table;
    std::string warning;
    if (const CFailure failure = CLogReader::Read(text, log, &table, &warning); failure.Failed()) {
        console.Say(failure.detail);
        return exit_status::kFailed;
    }
    if (!warning.empty()) {
        console.Say(warning);
    }
    const std::string page = request.plot.output.empty() ? PageNameFor(log) : request.plot.output;
    if (std::filesystem::equivalent(log, page, ignored)) {
        console.Say(page + " is the log itself; give another -o");
        return exit_status::kFailed;
    }
    if (std::filesystem::is_directory(page, ignored)) {
        console.Say(page + " is a directory; give the name of a file");
        return exit_status::kFailed;
    }
    const std::string html = CPlotPage::Html(table, std::filesystem::path(log).filename().string());
    if (!request.plot.force || !std::filesystem::exists(page, ignored)) {
        if (const CFailure failure = cli_files::WriteNew(page, html); failure.Failed()) {
            console.Say(failure.kind == CFailure::EKind::Exists
                            ? page + " exists; give --force to replace it"
                            : failure.detail);
            return exit_status::kFailed;
        }
    } else {
        // Replaced in one step: a reader never sees half a page, and a failed write
        // leaves the old one.
        const std::string next = page + ".new";
        std::remove(next.c_str());
        std::error_code renamed;
        if (const CFailure failure = cli_files::WriteNew(next, html); failure.Failed()) {
            console.Say(failure.detail);
            return exit_status::kFailed;
        }
        std::filesystem::rename(next, page, renamed);
        if (renamed) {
            std::remove(next.c_str());
            console.Say("cannot replace " + page + ": " + renamed.message());
            return exit_status::kFailed;
        }
    }
    std::printf("%s\n", page.c_str());
    return exit_status::kDone;
}

int Ports(const CCliRequest&, const CPortTarget&, CConsole&) {
    for (const std::string& line : cli_platform::SerialPorts()) {
        std::printf("%s\n", line.c_str());
    }
    return exit_status::kDone;
}

}  // namespace commands
