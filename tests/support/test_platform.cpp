// The parts of the test platform that are the same everywhere.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace test_platform {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    // By the clock: a look that takes long itself (a client run) counts too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
