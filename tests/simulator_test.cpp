#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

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
