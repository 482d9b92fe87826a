// The parts of the test platform that are the same everywhere.

#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace test_platform {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= timeoutMs) {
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
    {
        CProcess process;
        if (process.Start(program, arguments, folder + "/out", folder + "/err")) {
            result.exitCode = process.Wait(timeoutMs);
        }
    }
    result.out = ReadAll(folder + "/out");
    result.err = ReadAll(folder + "/err");
    Run("/bin/rm", {"-rf", folder});
    return result;
}

}  // namespace test_platform
