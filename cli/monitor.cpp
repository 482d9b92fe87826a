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

CMonitor::CMonitor(const CCliRequest& asked, const CPortTarget& target, CConsole& out)
    : request(asked),
      console(out),
      csv(asked.command == CCliRequest::ECommand::Log),
      writer(csv ? CFrameWriter::EFormat::Csv : CFrameWriter::EFormat::Watch, stdout,
             asked.monitor.frames, &HostNowMs),
      session(target, *this) {
    session.ReopenAfterLoss(asked.monitor.reconnect);
}

bool CMonitor::Running() const {
    const bool timeUp = request.seconds > 0 && Elapsed() >= request.seconds;
    return !cli_platform::StopRequested() && !writer.LimitReached() && !timeUp && !gone;
}

double CMonitor::Elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool CMonitor::OpenPort() {
    const CFailure failure = session.Open();
    if (!failure.Failed()) {
        return true;
    }
    // A port another program holds will not come free by waiting.
    if (!request.monitor.reconnect || failure.kind == CFailure::EKind::InUse) {
        console.Say(failure.detail);
        return false;
    }
    console.Say(session.Port().Label() + " is not there yet; waiting for it");
    while (Running()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!session.Open().Failed()) {
            return true;
        }
    }
    console.Say(session.Port().Label() + " did not come");
    return false;
}

void CMonitor::OnFrame(const CTelemetryRecord& frame) {
    writer.Write(frame);
}

void CMonitor::OnSilent() {
    // A port opened again says nothing of its module until it is back.
    if (!lost) {
        console.Say("no frames from the module for " + CModuleSession::SilenceFor());
        silence = true;
    }
}

void CMonitor::OnSpeaking() {
    if (silence) {
        console.Say("frames from the module again");
        silence = false;
    }
}

void CMonitor::OnLost() {
    if (!request.monitor.reconnect) {
        console.Say("lost " + session.Port().Label() + ": the device went away");
        gone = true;
        return;
    }
    if (!lost) {
        console.Say("lost " + session.Port().Label() + "; opening it again " +
                    CModuleSession::ReopenEvery());
    }
    lost = true;
}

void CMonitor::OnBack() {
    if (lost) {
        console.Say(session.Port().Label() + " is back");
        lost = false;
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

int CMonitor::Run() {
    if (!OpenPort()) {
        return exit_status::kFailed;
    }
    if (csv) {
        if (const CFailure failure = file.Open(request.monitor.file, request.monitor.append);
            failure.Failed()) {
            console.Say(failure.detail);
            session.Close();
            return exit_status::kFailed;
        }
        writer.WriteTo(file.Stream());
    }
    session.Connect();
    int status = exit_status::kDone;
    while (Running()) {
        if (session.IsOpen()) {
            session.Work(true);
        } else {
            // Lost, with --reconnect: the session opens it again once a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            session.Work(false);
        }
        if (writer.Failure().Failed()) {
            console.Say("cannot write the readings any more: " + writer.Failure().detail);
            status = exit_status::kFailed;
            break;
        }
        ShowStatus();
    }
    if (gone) {
        status = exit_status::kFailed;
    }
    session.Close();
    console.ClearStatus();
    if (csv) {
        const long n = writer.Written();
        console.Say(
            "logged " + std::to_string(n) + (n == 1 ? " frame" : " frames") + " to " +
            (request.monitor.file == "-" ? std::string("standard output") : request.monitor.file));
    }
    return status;
}
