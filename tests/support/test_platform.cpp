// The parts of the test platform that are the same everywhere.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace test_platform {

bool StartWatched(const std::string& command, const std::string& pidFile) {
    const std::string script = command + " & child=$!; echo $child >'" + pidFile +
                               "'; while kill -0 $child 2>/dev/null && kill -0 " +
                               std::to_string(UnixPid()) +
                               " 2>/dev/null; do sleep 0.2; done; kill $child 2>/dev/null";
    return Start("/bin/sh", {"-c", script});
}

long WaitForPid(const std::string& pidFile) {
    // 500 looks 10 ms apart make the 5 s.
    for (int i = 0; i < 500; ++i) {
        const std::string text = ReadAll(pidFile);
        // Only a number with echo's newline behind it is complete; an empty file is one not yet
        // written.
        if (!text.empty() && text.back() == '\n') {
            return std::atol(text.c_str());
        }
        SleepMs(10);
    }
    return 0;
}

bool Alive(long pid) {
    // Signal 0 only tests for the process. Zero and negative numbers would mean process groups, so
    // they never reach kill.
    return pid > 0 && Run("/bin/kill", {"-0", std::to_string(pid)}) == 0;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    // By the clock: a look that takes long itself (a client run) counts too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() is asked before the clock, so it runs at least once even with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        SleepMs(20);
    }
    return true;
}

CRunResult RunCapturing(const std::string& program, const std::vector<std::string>& arguments,
                        int timeoutMs) {
    const std::string folder = MakeTempFolder();
    CRunResult result;
    result.exitCode = RunToFiles(program, arguments, folder + "/out", folder + "/err", timeoutMs);
    result.out = ReadAll(folder + "/out");
    result.err = ReadAll(folder + "/err");
    Run("/bin/rm", {"-rf", folder});
    return result;
}

}  // namespace test_platform
