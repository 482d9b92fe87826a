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

// With --reconnect a port that is not there yet is waited for, and the file is made
// only once it has opened. (Under Wine a COM port mapped to a missing device opens,
// and is then lost at once: the log goes on as after any loss.)
TEST(CliPosix, ReconnectWaitsForAPortNotThereAtStart) {
    const std::string folder = test_platform::MakeTempFolder();
    const std::string port = std::to_string(kSimulatorPort);
    test_platform::CProcess cli;
    ASSERT_TRUE(cli.Start(
        NIMLA_CLI, {"--port", port, "log", folder + "/w.csv", "--reconnect", "--frames", "2"},
        folder + "/out", folder + "/err"));
    const std::string waiting = "nimla-cli: COM" + port + " is not there yet; waiting for it\n";
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return test_platform::ReadAll(folder + "/err") == waiting;
    })) << test_platform::ReadAll(folder + "/err");
    EXPECT_FALSE(test_platform::Exists(folder + "/w.csv"));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    EXPECT_EQ(cli.Wait(20000), 0);
    EXPECT_EQ(test_platform::ReadAll(folder + "/err"),
              waiting + "nimla-cli: logged 2 frames to " + folder + "/w.csv\n");
    EXPECT_EQ(CountLines(test_platform::ReadAll(folder + "/w.csv")), 3u);
    test_platform::Run("/bin/rm", {"-rf", folder});
}

// `ports` tells a COM link whose device has gone from one that is there.
TEST(CliPosix, PortsMarksALinkWithoutItsDevice) {
    const std::string link = test_platform::LinkForPort(kSimulatorPort);
    ASSERT_EQ(test_platform::Run("/bin/mkdir", {"-p", link.substr(0, link.rfind('/'))}), 0);
    ASSERT_EQ(test_platform::Run("/bin/ln", {"-sfn", "/dev/nimla-gone", link}), 0);
    const auto r = test_platform::RunCapturing(NIMLA_CLI, {"ports"}, 10000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string label = "COM" + std::to_string(kSimulatorPort);
    EXPECT_NE(r.out.find(label + " -> /dev/nimla-gone (absent)\n"), std::string::npos) << r.out;
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {}));
    const auto there = test_platform::RunCapturing(NIMLA_CLI, {"ports"}, 10000);
    EXPECT_NE(there.out.find(label + " -> /dev/pts/"), std::string::npos) << there.out;
    EXPECT_EQ(there.out.find("(absent)"), std::string::npos) << there.out;
}

}  // namespace
