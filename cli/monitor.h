#pragma once

#include <chrono>
#include <cstdint>

#include "cli/cli_request.h"
#include "control/module_session.h"
#include "record/frame_writer.h"
#include "record/log_file.h"

class CConsole;
class CPortTarget;

// watch and log: a module session (CModuleSession) whose frames are handed out the
// moment their closing TIME line arrives, until the frame limit, the time limit or a
// stop request. Says on the console what happens to the module: silent for 5 s,
// lost, back. With --reconnect a port that is not there, or goes away, is opened
// again once a second; without it, that ends the run with exit 1.
//
// The log file is opened only once the port has opened, so that a port that never
// opens leaves no file; nothing has been sent when the file is refused.
class CMonitor : private IModuleSessionEvents {
public:
    CMonitor(const CCliRequest& request, const CPortTarget& port, CConsole& console);
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    // Returns the exit status.
    int Run();

private:
    using Clock = std::chrono::steady_clock;

    bool Running() const;
    double Elapsed() const;
    // Opens the port, waiting for it with --reconnect; false when the run ends first.
    bool OpenPort();
    // The status line of a terminal, once a second.
    void ShowStatus();

    void OnFrame(const CTelemetryRecord& frame) override;
    void OnSilent() override;
    void OnSpeaking() override;
    void OnLost() override;
    void OnBack() override;

    const CCliRequest& request;
    CConsole& console;
    const bool csv;
    CFrameWriter writer;
    CModuleSession session;
    CLogFile file;
    Clock::time_point start = Clock::now();
    bool lost = false;     // lost, and not heard from since
    bool silence = false;  // said that the module is silent
    bool gone = false;     // lost without --reconnect: the run ends
    double nextStatus = 0;
};
