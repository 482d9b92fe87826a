#include "cli/monitor.h"

#include <cstdio>
#include <string>
#include <thread>

#include "cli/cli_platform.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "control/port_target.h"
#include "protocol/iso_time.h"
#include "serial/serial_port.h"

namespace {

constexpr double kSilenceWarningS = 5.0;

}  // namespace

CMonitor::CMonitor(const CCliRequest& asked, const CPortTarget& target, CConsole& out)
    : request(asked),
      port(target),
      console(out),
      csv(asked.command == CCliRequest::ECommand::Log),
      writer(csv ? CFrameWriter::EFormat::Csv : CFrameWriter::EFormat::Watch, stdout, asked.frames,
             &HostNowMs),
      link(writer) {}

bool CMonitor::Running() const {
    const bool timeUp = request.seconds > 0 && Elapsed() >= request.seconds;
    return !cli_platform::StopRequested() && !writer.LimitReached() && !timeUp;
}

double CMonitor::Elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool CMonitor::OpenPort() {
    std::string error;
    if (port.Open(link, &error)) {
        return true;
    }
    // A port another program holds will not come free by waiting.
    if (!request.reconnect || error.find(CSerialPort::kInUse) != std::string::npos) {
        console.Say(error);
        return false;
    }
    console.Say(port.Label() + " is not there yet; waiting for it");
    while (Running()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (port.Open(link, &error)) {
            return true;
        }
    }
    console.Say(port.Label() + " did not come");
    return false;
}

void CMonitor::Connect() {
    writer.ExpectNewStream();
    link.Connect();
    lastFrame = Clock::now();
}

void CMonitor::Read() {
    if (link.IsOpen() && link.Poll() > 0 && reopened) {
        console.Say(port.Label() + " is back");
        reopened = false;
    }
}

void CMonitor::WatchSilence() {
    if (writer.Written() != framesSeen) {
        framesSeen = writer.Written();
        lastFrame = Clock::now();
        if (silenceReported) {
            console.Say("frames from the module again");
            silenceReported = false;
        }
    } else if (!silenceReported && !reopened && link.IsOpen() &&
               std::chrono::duration<double>(Clock::now() - lastFrame).count() >=
                   kSilenceWarningS) {
        console.Say("no frames from the module for 5 s");
        silenceReported = true;
    }
}

void CMonitor::ShowStatus() {
    if (!csv || Elapsed() < nextStatus) {
        return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "%ld frames logged, %.0f s, module time %d", writer.Written(),
                  Elapsed(), writer.LastModuleTime());
    console.Status(line);
    nextStatus = Elapsed() + 1.0;
}

void CMonitor::Reopen() {
    // It counts as back only once it answers; a device path may open before that.
    if (!reopened && link.IsOpen()) {
        console.Say("lost " + port.Label() + "; opening it again every second");
    }
    link.Close();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string ignored;
    if (port.Open(link, &ignored)) {
        Connect();
        reopened = true;
    }
}

int CMonitor::Run() {
    if (!OpenPort()) {
        return exit_status::kFailed;
    }
    if (csv) {
        std::string error;
        if (!file.Open(request.file, request.append, &error)) {
            console.Say(error);
            return exit_status::kFailed;
        }
        writer.WriteTo(file.Stream());
    }
    Connect();
    int status = exit_status::kDone;
    while (Running()) {
        Read();
        if (!writer.Healthy()) {
            console.Say("cannot write the readings any more: " + writer.FailureReason());
            status = exit_status::kFailed;
            break;
        }
        WatchSilence();
        ShowStatus();
        if (link.IsOpen() && !link.IsGone()) {
            continue;
        }
        if (!request.reconnect) {
            console.Say("lost " + port.Label() + ": the device went away");
            status = exit_status::kFailed;
            break;
        }
        Reopen();
    }
    link.Close();
    console.ClearStatus();
    if (csv) {
        const long n = writer.Written();
        console.Say("logged " + std::to_string(n) + (n == 1 ? " frame" : " frames") + " to " +
                    (request.file == "-" ? std::string("standard output") : request.file));
    }
    return status;
}
