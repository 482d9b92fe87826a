#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/broker_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

const std::string kPort = std::to_string(kSimulatorPort);

// SIGTERM, as systemd stops a service: every module offline, the bridge offline,
// exit 0.
TEST(BridgePosix, SigtermEndsCleanly) {
    const std::string folder = test_platform::MakeTempFolder();
    CBrokerProcess broker;
    ASSERT_TRUE(broker.Start());
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess bridge;
    ASSERT_TRUE(bridge.Start(NIMLA_CLI,
                             {"--port", kPort, "mqtt", "--broker", broker.Address(), "--bridge-id",
                              "pc1", "--no-discovery"},
                             folder + "/out", folder + "/err"));
    ASSERT_TRUE(all.WaitFor("nimla/sim00001/availability", "online"));
    kill(static_cast<pid_t>(bridge.UnixPid()), SIGTERM);
    EXPECT_EQ(bridge.Wait(10000), 0);
    // Its status is the last it publishes; the subscriber may get it just after the
    // bridge has ended.
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc1/status", "offline"));
    EXPECT_EQ(all.Payloads("nimla/sim00001/availability").back(), "offline");
    EXPECT_EQ(all.Payloads("nimla/bridge/pc1/status"),
              (std::vector<std::string>{"online", "offline"}));
    test_platform::Run("/bin/rm", {"-rf", folder});
}

}  // namespace
