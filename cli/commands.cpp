#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_platform.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/monitor.h"
#include "control/port_target.h"
#include "control/module_link.h"
#include "mqtt/mqtt_bridge.h"
#include "protocol/readings_sink.h"

namespace {

class CNoSink : public IReadingsSink {
public:
    void ShowReadings(const CTelemetryRecord&) override {}
    void RepaintIndicators() override {}
};

// The link of a command that shows no frames.
struct CQuietLink {
    CNoSink sink;
    CModuleLink link{sink};

    // False after saying on the console why the port did not open.
    bool Open(const CPortTarget& port, CConsole& console) {
        std::string error;
        if (!port.Open(link, &error)) {
            console.Say(error);
            return false;
        }
        return true;
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

namespace commands {

int Info(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    const double seconds = request.seconds > 0 ? request.seconds : 3.0;
    CQuietLink quiet;
    if (!quiet.Open(port, console)) {
        return exit_status::kFailed;
    }
    CModuleLink& link = quiet.link;
    link.ResetAll();
    const auto start = std::chrono::steady_clock::now();
    double nextRequest = 0;
    while (!link.Identity().matched && SecondsSince(start) < seconds &&
           !cli_platform::StopRequested() && !link.IsGone()) {
        if (SecondsSince(start) >= nextRequest) {
            link.RequestInfo();
            nextRequest += 1.0;
        }
        link.Poll();
    }
    if (!link.Identity().matched) {
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", seconds);
        console.Say(link.IsGone() ? port.Label() + " went away"
                                  : "no answer from the module on " + port.Label() + " within " +
                                        waited + " s");
        return exit_status::kFailed;
    }
    // The info box's three lines, each on a line of its own.
    for (const char c : link.Identity().InfoText()) {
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
                          ? link.SetRelay(request.relay, request.relayOn)
                          : link.SetPwm(request.pwm);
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

int Mqtt(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    CMqttBridge::CSettings settings;
    settings.ports = request.PortGiven() ? request.ports : std::vector<CPortTarget>{port};
    settings.ids = request.ids;
    settings.host = request.brokerHost;
    settings.port = request.brokerPort;
    settings.prefix = request.prefix;
    settings.discoveryPrefix = request.discoveryPrefix;
    settings.discovery = request.discovery;
    settings.user = request.user;
    settings.caFile = request.caFile;
    settings.seconds = request.seconds;
    if (!request.passwordFile.empty()) {
        // The password only ever comes from a file, which the user can keep to himself:
        // a command line or the environment shows it to every process of the machine.
        std::ifstream file(request.passwordFile, std::ios::binary);
        if (!file || !std::getline(file, settings.password)) {
            console.Say("cannot read the password from " + request.passwordFile);
            return exit_status::kFailed;
        }
        if (!settings.password.empty() && settings.password.back() == '\r') {
            settings.password.pop_back();
        }
    }
    CMqttBridge bridge(
        settings, [&console](const std::string& line) { console.Say(line); },
        [] { return cli_platform::StopRequested(); });
    return bridge.Run();
}

int Ports(const CCliRequest&, const CPortTarget&, CConsole&) {
    for (const std::string& line : cli_platform::SerialPorts()) {
        std::printf("%s\n", line.c_str());
    }
    return exit_status::kDone;
}

}  // namespace commands
