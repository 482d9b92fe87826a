#include "tests/support/simulator_process.h"

#include <cstdlib>

#include "tests/support/test_platform.h"

CSimulatorProcess::~CSimulatorProcess() {
    Stop();
    if (!folder.empty()) {
        test_platform::Run("/bin/rm", {"-rf", folder});
    }
}

bool CSimulatorProcess::Start(int portNumber, const std::vector<std::string>& options) {
    folder = test_platform::MakeTempFolder();
    pidFile = folder + "/sim.pid";
    record = folder + "/received.bin";
    std::vector<std::string> arguments = {
        "--link",          test_platform::LinkForPort(portNumber),
        "--record",        record,
        "--pid-file",      pidFile,
        "--button-period", "0",
        "--parent-pid",    std::to_string(test_platform::UnixPid())};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (!test_platform::Start(test_platform::SimulatorPath(), arguments)) {
        return false;
    }
    // The pid file is written after the link: once it is there, the port is too.
    for (int i = 0; i < 500; ++i) {
        const std::string text = test_platform::ReadAll(pidFile);
        if (!text.empty() && text.back() == '\n') {
            pid = std::atol(text.c_str());
            return pid > 0;
        }
        test_platform::SleepMs(10);
    }
    return false;
}

void CSimulatorProcess::Stop() {
    if (pid <= 0) {
        return;
    }
    test_platform::Terminate(pid);
    for (int i = 0; i < 500 && test_platform::Exists(pidFile); ++i) {
        test_platform::SleepMs(10);
    }
    pid = 0;
}

std::string CSimulatorProcess::Received() const {
    return test_platform::ReadAll(record);
}

std::string CSimulatorProcess::WaitReceived(const std::string& text, int timeoutMs) const {
    std::string received = Received();
    for (int waited = 0; received.find(text) == std::string::npos && waited < timeoutMs;
         waited += 20) {
        test_platform::SleepMs(20);
        received = Received();
    }
    return received;
}
