#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

// Gone, or a zombie that nobody has reaped yet: whoever adopted it may not reap at once.
bool ProcessGone(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        return errno == ESRCH;
    }
    const std::string stat = test_platform::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

struct BadOptions {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const BadOptions& c, std::ostream* os) {
    *os << c.name;
}

class SimulatorOptions : public testing::TestWithParam<BadOptions> {};

// A bad command line is refused with exit code 2 before anything is made.
TEST_P(SimulatorOptions, BadOnesAreRefused) {
    EXPECT_EQ(test_platform::Run(test_platform::SimulatorPath(), GetParam().arguments), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorOptions,
    testing::Values(BadOptions{"unknown", {"--bogus"}}, BadOptions{"missing_value", {"--link"}},
                    BadOptions{"zero_period", {"--period-ms", "0"}},
                    BadOptions{"text_period", {"--period-ms", "fast"}},
                    BadOptions{"bad_reading", {"--tmp1", "warm"}},
                    BadOptions{"missing_replay", {"--replay", "/nonexistent/capture"}}));

TEST(Simulator, StopsCleanlyAndRemovesItsLink) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort));
    const std::string link = test_platform::LinkForPort(kSimulatorPort);
    EXPECT_TRUE(test_platform::Exists(link));
    module.Stop();
    EXPECT_FALSE(test_platform::Exists(link));
}

// A test killed at its timeout runs no destructor: its simulator must end by itself.
TEST(Simulator, EndsWhenTheTestThatStartedItIsKilled) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(pipeFds[0]);
        auto* module = new CSimulatorProcess;  // never destroyed: the kill comes first
        const long pid = module->Start(kSimulatorPort) ? module->Pid() : 0;
        if (::write(pipeFds[1], &pid, sizeof pid) != sizeof pid) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    ::close(pipeFds[1]);
    long simulator = 0;
    ASSERT_EQ(::read(pipeFds[0], &simulator, sizeof simulator),
              static_cast<ssize_t>(sizeof simulator));
    ::close(pipeFds[0]);
    ASSERT_GT(simulator, 0);
    EXPECT_FALSE(ProcessGone(simulator)) << "the simulator is running";
    ::kill(test, SIGKILL);
    ASSERT_EQ(waitpid(test, nullptr, 0), test);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ProcessGone(simulator);
        test_platform::SleepMs(10);
    }
    EXPECT_TRUE(gone) << "simulator " << simulator << " outlived its test";
    if (!gone) {
        ::kill(static_cast<pid_t>(simulator), SIGKILL);
    }
}

// Stop() returns once the pid file is gone; the frame count must be on disk by then.
TEST(Simulator, StatsAreOnDiskWhenStopReturns) {
    const std::string stats = test_platform::MakeTempFolder() + "/stats";
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--stream", "--period-ms", "10", "--stats", stats}));
    test_platform::SleepMs(200);
    module.Stop();
    long frames = 0;
    EXPECT_EQ(std::sscanf(test_platform::ReadAll(stats).c_str(), "frames %ld", &frames), 1);
    EXPECT_GT(frames, 0);
    test_platform::Run("/bin/rm", {"-rf", stats.substr(0, stats.rfind('/'))});
}

}  // namespace
