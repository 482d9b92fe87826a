// nimla-cli: the module from the command line, on the same core as the window.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_platform.h"
#include "cli/cli_request.h"
#include "cli/frame_writer.h"
#include "cli/log_file.h"
#include "control/module_link.h"
#include "control/port_setting.h"
#include "version.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr double kSilenceWarningS = 5.0;

using Clock = std::chrono::steady_clock;

std::int64_t HostMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Standard error, with the status line of a terminal kept out of the way.
class CConsole {
public:
    explicit CConsole(bool onTerminal) : statusShown(false), terminal(onTerminal) {}

    void Say(const std::string& text) {
        ClearStatus();
        std::fprintf(stderr, "nimla-cli: %s\n", text.c_str());
        std::fflush(stderr);
    }
    void Status(const std::string& text) {
        if (!terminal) {
            return;
        }
        std::fprintf(stderr, "\r%-70s", text.c_str());
        std::fflush(stderr);
        statusShown = true;
    }
    void ClearStatus() {
        if (statusShown) {
            std::fprintf(stderr, "\r%-70s\r", "");
            statusShown = false;
        }
    }

private:
    bool statusShown;
    bool terminal;
};

// The port the request names, and how messages name it.
struct CPortTarget {
    int number = 0;
    std::string device;

    std::string Label() const { return device.empty() ? "COM" + std::to_string(number) : device; }
    bool Open(CModuleLink& link) const {
        return device.empty() ? link.Open(number) : link.OpenDevice(device);
    }
    std::string OpenFailure(const CModuleLink& link) const {
        const std::string where =
            device.empty() ? Label() + " (" + CSerialPort::DeviceName(number) + ")" : device;
        return "cannot open " + where + ": " + link.OpenError();
    }
};

class CNoSink : public IReadingsSink {
public:
    void ShowReadings(const CTelemetryRecord&) override {}
    void RepaintIndicators() override {}
};

int Info(const CPortTarget& target, double seconds, CConsole& console) {
    CNoSink sink;
    CModuleLink link(sink);
    if (!target.Open(link)) {
        console.Say(target.OpenFailure(link));
        return kFailed;
    }
    link.ResetAll();
    const auto start = Clock::now();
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
        console.Say(link.IsGone() ? target.Label() + " went away"
                                  : "no answer from the module on " + target.Label() + " within " +
                                        waited + " s");
        return kFailed;
    }
    // The info box's three lines, each on a line of its own.
    for (const char c : link.Identity().InfoText()) {
        if (c != '\r') {
            std::fputc(c, stdout);
        }
    }
    return kDone;
}

int SendOne(const CPortTarget& target, const CCliRequest& request, CConsole& console) {
    CNoSink sink;
    CModuleLink link(sink);
    if (!target.Open(link)) {
        console.Say(target.OpenFailure(link));
        return kFailed;
    }
    const bool sent = request.command == CCliRequest::ECommand::Relay
                          ? link.SetRelay(request.relay, request.relayOn)
                          : link.SetPwm(request.pwm);
    if (!sent) {
        console.Say("could not send the command to " + target.Label());
        return kFailed;
    }
    return kDone;
}

// watch and log: connect as the window does, then read on and hand each frame out
// the moment its closing TIME line arrives.
int Monitor(const CPortTarget& target, const CCliRequest& request, CConsole& console) {
    const bool csv = request.command == CCliRequest::ECommand::Log;
    CFrameWriter writer(csv ? CFrameWriter::EFormat::Csv : CFrameWriter::EFormat::Watch, stdout,
                        request.frames, &HostMs);
    CModuleLink link(writer);
    if (!target.Open(link)) {
        console.Say(target.OpenFailure(link));
        return kFailed;
    }
    // The file after the port, so that a port that does not open leaves no new file;
    // nothing has been sent yet when the file is refused.
    FILE* out = stdout;
    if (csv) {
        std::string error;
        if ((out = OpenLogFile(request.file, request.append, &error)) == nullptr) {
            console.Say(error);
            return kFailed;
        }
        writer.WriteTo(out);
    }
    const auto start = Clock::now();
    auto connect = [&] {
        link.ResetAll();
        writer.ExpectNewStream();
        link.SendConnectLines();
    };
    connect();
    auto lastFrame = Clock::now();
    long framesSeen = 0;
    bool silenceReported = false;
    double nextStatus = 0;
    int status = kDone;
    auto timeUp = [&] { return request.seconds > 0 && SecondsSince(start) >= request.seconds; };
    bool reopened = false;  // opened again after a loss, and not heard from yet
    while (!cli_platform::StopRequested() && !writer.LimitReached() && !timeUp()) {
        if (link.IsOpen() && link.Poll() > 0 && reopened) {
            console.Say(target.Label() + " is back");
            reopened = false;
        }
        if (!writer.Healthy()) {
            console.Say("cannot write the readings any more");
            status = kFailed;
            break;
        }
        if (writer.Written() != framesSeen) {
            framesSeen = writer.Written();
            lastFrame = Clock::now();
            if (silenceReported) {
                console.Say("frames from the module again");
                silenceReported = false;
            }
        } else if (!silenceReported && !reopened && link.IsOpen() &&
                   SecondsSince(lastFrame) >= kSilenceWarningS) {
            console.Say("no frames from the module for 5 s");
            silenceReported = true;
        }
        if (csv && SecondsSince(start) >= nextStatus) {
            char line[128];
            std::snprintf(line, sizeof line, "%ld frames logged, %.0f s, module time %d",
                          writer.Written(), SecondsSince(start), writer.LastModuleTime());
            console.Status(line);
            nextStatus = SecondsSince(start) + 1.0;
        }
        if (link.IsOpen() && !link.IsGone()) {
            continue;
        }
        if (!request.reconnect) {
            console.Say("lost " + target.Label() + ": the device went away");
            status = kFailed;
            break;
        }
        // Lost, or opened again but gone before a byte came: try once a second. It
        // counts as back only once it answers; a device path may open before that.
        if (!reopened && link.IsOpen()) {
            console.Say("lost " + target.Label() + "; opening it again every second");
        }
        link.Close();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (target.Open(link)) {
            connect();
            reopened = true;
            lastFrame = Clock::now();
        }
    }
    link.Close();
    console.ClearStatus();
    if (csv) {
        if (out != stdout) {
            std::fclose(out);
        }
        console.Say("logged " + std::to_string(writer.Written()) + " frames to " +
                    (request.file == "-" ? std::string("standard output") : request.file));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    CConsole console(cli_platform::StderrIsTerminal());
    CCliRequest request;
    std::string error;
    if (!ParseCliRequest(arguments, cli_platform::HasDevicePaths(), &request, &error)) {
        console.Say(error);
        return kUsage;
    }
    switch (request.command) {
        case CCliRequest::ECommand::Help:
            std::fputs(CliUsage(), stdout);
            return kDone;
        case CCliRequest::ECommand::Version:
            std::printf("nimla-cli %s\n", NIMLA_VERSION_TEXT);
            return kDone;
        case CCliRequest::ECommand::Ports:
            for (const std::string& line : cli_platform::SerialPorts()) {
                std::printf("%s\n", line.c_str());
            }
            return kDone;
        default:
            break;
    }
    CPortTarget target{request.portNumber, request.device};
    if (!request.PortGiven()) {
        // The port the window remembers; it is read here, never written.
        const CPortSetting setting;
        if ((target.number = setting.Load()) == 0) {
            console.Say("no --port given, and the window remembers none (try --help)");
            return kUsage;
        }
    }
    cli_platform::InstallStopHandlers();
    switch (request.command) {
        case CCliRequest::ECommand::Info:
            return Info(target, request.seconds > 0 ? request.seconds : 3.0, console);
        case CCliRequest::ECommand::Relay:
        case CCliRequest::ECommand::Pwm:
            return SendOne(target, request, console);
        default:
            return Monitor(target, request, console);
    }
}
