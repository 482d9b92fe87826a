#pragma once

#include <chrono>
#include <cstdint>

#include "cli/cli_request.h"
#include "record/frame_writer.h"
#include "record/log_file.h"
#include "control/module_link.h"

class CConsole;
class CPortTarget;

// watch and log: connects as the window does, then reads on and hands each frame out
// the moment its closing TIME line arrives, until the frame limit, the time limit or
// a stop request. Says on the console what happens to the module: silent for 5 s,
// lost, back. With --reconnect a port that is not there, or goes away, is opened
// again once a second; without it, that ends the run with exit 1.
//
// The log file is opened only once the port has opened, so that a port that never
// opens leaves no file; nothing has been sent when the file is refused.
class CMonitor {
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
    // Starts a connection, and a new stream for the writer: its first frame is partial.
    void Connect();
    // One poll of the port.
    void Read();
    // "no frames for 5 s" once, and "again" when they come back.
    void WatchSilence();
    // The status line of a terminal, once a second.
    void ShowStatus();
    // After the port was lost: closes it and tries once a second to open it again.
    void Reopen();

    const CCliRequest& request;
    const CPortTarget& port;
    CConsole& console;
    const bool csv;
    CFrameWriter writer;
    CModuleLink link;
    CLogFile file;
    Clock::time_point start = Clock::now();
    Clock::time_point lastFrame = Clock::now();
    long framesSeen = 0;
    bool silenceReported = false;
    bool reopened = false;  // opened again after a loss, and not heard from yet
    double nextStatus = 0;
};
