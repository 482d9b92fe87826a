#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

std::size_t CountLines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

// SIGTERM ends the log as the end of its time would: exit 0, the count said, every
// row whole, and no status line on a standard error that is not a terminal.
TEST(CliPosix, SigtermEndsTheLogCleanly) {
    const std::string folder = test_platform::MakeTempFolder();
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "50"}));
    test_platform::CProcess cli;
    ASSERT_TRUE(cli.Start(NIMLA_CLI,
                          {"--port", std::to_string(kSimulatorPort), "log", folder + "/t.csv"},
                          folder + "/out", folder + "/err"));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return CountLines(test_platform::ReadAll(folder + "/t.csv")) >= 5; }));
    kill(static_cast<pid_t>(cli.UnixPid()), SIGTERM);
    EXPECT_EQ(cli.Wait(5000), 0);
    const std::string csv = test_platform::ReadAll(folder + "/t.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n');
    const std::string err = test_platform::ReadAll(folder + "/err");
    EXPECT_EQ(err, "nimla-cli: logged " + std::to_string(CountLines(csv) - 1) + " frames to " +
                       folder + "/t.csv\n");
    test_platform::Run("/bin/rm", {"-rf", folder});
}

}  // namespace
