/*
 * Runs the command-line program as a process of its own against a broker and a simulated module,
 * and judges it from outside by its exit code, its error output and the messages a subscriber
 * sees. Each test starts the broker and the module before the bridge, and keeps its files in a
 * temporary folder.
 */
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
    // Subscribes before the bridge starts, so its first messages are seen too.
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess bridge;
    ASSERT_TRUE(bridge.Start(
        NIMLA_CLI, {"--port", kPort, "mqtt", "--broker", broker.Address(), "--no-discovery"},
        folder + "/out", folder + "/err"));
    // The signal must find a bridge that has already announced its module, or there would be
    // nothing to take offline.
    ASSERT_TRUE(all.WaitFor("nimla/sim00001/availability", "online"));
    kill(static_cast<pid_t>(bridge.UnixPid()), SIGTERM);
    // Waiting for the exit first means the bridge can send nothing more when the payloads are
    // read.
    EXPECT_EQ(bridge.Wait(10000), 0);
    EXPECT_EQ(all.Payloads("nimla/sim00001/availability").back(), "offline");
    EXPECT_EQ(all.Payloads("nimla/bridge/status"), (std::vector<std::string>{"online", "offline"}));
    test_platform::Run("/bin/rm", {"-rf", folder});
}

// TLS: the broker's certificate is checked against --cafile; another one is refused.
TEST(BridgePosix, TlsChecksTheBrokersCertificate) {
    const std::string folder = test_platform::MakeTempFolder();
    // Both certificates carry the same names and differ in their keys, so a refusal cannot come
    // from the host name.
    for (const std::string name : {"ca", "other"}) {
        ASSERT_EQ(
            test_platform::Run(
                "/usr/bin/openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                 folder + "/" + name + ".key", "-out", folder + "/" + name + ".pem"}),
            0);
    }
    CBrokerProcess broker;
    // The certificate is self-signed, so ca.pem serves as the broker's certificate and as the
    // authority the client checks it against.
    ASSERT_TRUE(broker.Start({"allow_anonymous true", "certfile " + folder + "/ca.pem",
                              "keyfile " + folder + "/ca.key"}));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    const auto run = [&](const std::string& ca) {
        return test_platform::RunCapturing(
            NIMLA_CLI,
            {"--port", kPort, "mqtt", "--broker", "localhost:" + std::to_string(broker.Port()),
             "--cafile", folder + "/" + ca + ".pem", "--no-discovery", "--seconds", "3"});
    };
    const auto good = run("ca");
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_NE(good.err.find("connected to the broker"), std::string::npos) << good.err;
    // Only the missing message is checked. The good run above shows that the message does appear
    // when the certificate is accepted.
    const auto bad = run("other");
    EXPECT_EQ(bad.err.find("connected to the broker"), std::string::npos) << bad.err;
    test_platform::Run("/bin/rm", {"-rf", folder});
}

}  // namespace
