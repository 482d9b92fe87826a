#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/cli_platform.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/monitor.h"
#include "cli/port_target.h"
#include "control/module_link.h"
#include "protocol/readings_sink.h"

namespace {

class CNoSink : public IReadingsSink {
public:
    void ShowReadings(const CTelemetryRecord&) override {}
    void RepaintIndicators() override {}
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

namespace commands {

int Info(const CCliRequest& request, const CPortTarget& port, CConsole& console) {
    const double seconds = request.seconds > 0 ? request.seconds : 3.0;
    CNoSink sink;
    CModuleLink link(sink);
    std::string error;
    if (!port.Open(link, &error)) {
        console.Say(error);
        return exit_status::kFailed;
    }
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
    CNoSink sink;
    CModuleLink link(sink);
    std::string error;
    if (!port.Open(link, &error)) {
        console.Say(error);
        return exit_status::kFailed;
    }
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

int Ports(const CCliRequest&, const CPortTarget&, CConsole&) {
    for (const std::string& line : cli_platform::SerialPorts()) {
        std::printf("%s\n", line.c_str());
    }
    return exit_status::kDone;
}

}  // namespace commands
