#pragma once

#include <string>
#include <vector>

// One module simulator for one test, reachable as COM portNumber. Stops, and its
// link goes, when the object is destroyed, and also when the test process ends
// without destroying it (killed at a timeout): the simulator watches its parent.
class CSimulatorProcess {
public:
    CSimulatorProcess() = default;
    ~CSimulatorProcess();
    CSimulatorProcess(const CSimulatorProcess&) = delete;
    CSimulatorProcess& operator=(const CSimulatorProcess&) = delete;

    // Starts the simulator with these extra options and waits until its link is there.
    bool Start(int portNumber, const std::vector<std::string>& options = {});
    // Stops it and waits until it has gone.
    void Stop();
    // The simulator's Unix process id; 0 when it is not running.
    long Pid() const { return pid; }
    // Every byte the simulator has received so far.
    std::string Received() const;
    // Waits up to timeoutMs for the received bytes to hold `text`; returns them.
    std::string WaitReceived(const std::string& text, int timeoutMs = 5000) const;

private:
    std::string folder;
    std::string pidFile;
    std::string record;
    long pid = 0;
};
