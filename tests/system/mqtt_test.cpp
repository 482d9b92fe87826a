#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/broker_process.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"
#include "version.h"

namespace {

using Args = std::vector<std::string>;

const std::string kPort = std::to_string(kSimulatorPort);
const std::string kSecondPort = std::to_string(kSimulatorPort + 1);
const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";

const std::regex kState(
    R"(\{"host_time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","module_time":\d+,"temp1":21\.500,)"
    R"("temp2":19\.750,"adc1":1\.250,"adc2":\d\.\d{3},"impulses":\d+,"in1":[01],"in2":[01],)"
    R"("in3":[01],"in4":[01],"in5":[01]\})");

// A module's availability as the bridge published it, without the "offline" it says
// first when it comes to serve a module whose frames have not come yet: it serves once
// its claim to the id has settled, by when they usually have.
std::vector<std::string> Availability(const CSubscription& subscription, const std::string& id) {
    std::vector<std::string> payloads = subscription.Payloads("nimla/" + id + "/availability");
    if (payloads.size() >= 2 && payloads[0] == "offline" && payloads[1] == "online") {
        payloads.erase(payloads.begin());
    }
    return payloads;
}

// The served modules and the claims in a bridge's info.
std::string Served(const std::string& info) {
    const auto parsed = nlohmann::json::parse(info, nullptr, false);
    return parsed.is_object() && parsed.contains("modules") ? parsed["modules"].dump() : "(none)";
}

// A bridge against a real broker, with the simulator as its module.
class Bridge : public testing::Test {
protected:
    void SetUp() override {
        folder = test_platform::MakeTempFolder();
        ASSERT_TRUE(broker.Start());
    }
    void TearDown() override { test_platform::Run("/bin/rm", {"-rf", folder}); }

    // Starts nimla-cli [--port ...] mqtt --broker ... with these options.
    void StartBridge(const Args& options, const Args& ports = {"--port", kPort}) {
        Args arguments = ports;
        arguments.insert(arguments.end(),
                         {"mqtt", "--broker", broker.Address(), "--bridge-id", "pc1"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        ASSERT_TRUE(bridge.Start(NIMLA_CLI, arguments, folder + "/out", folder + "/err"));
    }
    // What the bridge said, with LF line ends (a Windows program writes CR LF).
    std::string Err() const { return Text(folder + "/err"); }
    static std::string Text(const std::string& file) {
        std::string text = test_platform::ReadAll(file);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    std::string folder;
    CBrokerProcess broker;
    CSubscription all;
    test_platform::CProcess bridge;
};

TEST_F(Bridge, PublishesTheModuleAndEndsCleanly) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort,
                             {"--period-ms", "200", "--serial", "SN/7", "--firmware", "2.5"}));
    ASSERT_TRUE(all.Start(broker, "#"));
    StartBridge({"--seconds", "3"});
    EXPECT_EQ(bridge.Wait(20000), 0) << Err();
    // Its status is the last it publishes; the subscriber may get it just after the
    // bridge has ended.
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc1/status", "offline"));
    EXPECT_EQ(all.Payloads("nimla/bridge/pc1/status"),
              (std::vector<std::string>{"online", "offline"}));
    // Online with the frames, offline at the end.
    EXPECT_EQ(Availability(all, "sn_7"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(all.Payloads("nimla/sn_7/info"),
              std::vector<std::string>{
                  "{\"module\":\"Lu-Sen\",\"serial\":\"SN/7\",\"firmware\":\"2.5\",\"port\":\"COM" +
                  kPort + "\",\"bridge\":\"pc1\"}"});
    // A module's first state comes after its availability says online: a subscriber
    // never sees readings of a module it is told is away.
    const auto messages = all.Messages();
    const auto at = [&](const std::string& topic, const std::string& payload) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].topic == topic && (payload.empty() || messages[i].payload == payload)) {
                return i;
            }
        }
        return messages.size();
    };
    EXPECT_LT(at("nimla/sn_7/availability", "online"), at("nimla/sn_7/state", ""));
    // Its outputs are said not known before it is said online: no consumer takes a value
    // retained from an earlier run for the module's.
    EXPECT_LT(at("nimla/sn_7/pwm", "None"), at("nimla/sn_7/availability", ""));
    const auto states = all.Payloads("nimla/sn_7/state");
    EXPECT_GE(states.size(), 8u);
    for (const std::string& state : states) {
        EXPECT_TRUE(std::regex_match(state, kState)) << state;
    }
    int entities = 0;
    for (const auto& message : all.Messages()) {
        entities += message.topic.rfind("homeassistant/", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entities, 1 + 1) << "the module's device config and the bridge's";
    // What stays on the broker for a client that comes later.
    CSubscription later;
    ASSERT_TRUE(later.Start(broker, "nimla/#"));
    ASSERT_TRUE(later.WaitFor("nimla/sn_7/state"));
    for (const auto& message : later.Messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
        // The probe is the bridge's word to itself, never left on the broker.
        EXPECT_EQ(message.topic.find("/probe"), std::string::npos) << message.topic;
    }
    EXPECT_FALSE(all.Payloads("nimla/bridge/pc1/probe").empty()) << "it was sent";
    EXPECT_EQ(later.Payloads("nimla/sn_7/availability"), std::vector<std::string>{"offline"});
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
}

TEST_F(Bridge, CommandsReachTheModuleAndBadOnesNothing) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    // Left on the broker from another time: must not switch anything at start.
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/3/set", "ON", true));
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    StartBridge({"--id", "m1", "--no-discovery", "--seconds", "30"});
    ASSERT_TRUE(all.WaitFor("nimla/m1/availability", "online")) << Err();
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/2/set", "on"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/relay/2", "ON"));
    for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
             {"nimla/m1/relay/1/set", "2"},
             {"nimla/m1/relay/1/set", "on please"},
             {"nimla/m1/relay/5/set", "ON"},
             {"nimla/m1/relay/0/set", "ON"},
             {"nimla/m1/pwm/set", "101"},
             {"nimla/m1/pwm/set", "-1"},
             {"nimla/m1/pwm/set", "5.5"},
             {"nimla/m1/pwm/set", ""},
             {"nimla/m1/pwm/set", std::string(10240, '7')}}) {
        ASSERT_TRUE(PublishTo(broker, topic, payload));
    }
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/pwm/set", "42"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/pwm", "42"));
    const std::string expected = kConnectLines + "$LU,REL,2,1\r\n$LU,PWM,42\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    bridge.Kill();
    const std::string err = Err();
    EXPECT_NE(err.find("ignored nimla/m1/relay/3/set: a retained command"), std::string::npos)
        << err;
    EXPECT_NE(err.find("ignored nimla/m1/relay/5/set: there are relays 1 to 4"), std::string::npos)
        << err;
    // One line each, and no payload of 10 KB in any of them.
    std::size_t ignored = 0;
    for (std::size_t at = err.find("ignored "); at != std::string::npos;
         at = err.find("ignored ", at + 1)) {
        ++ignored;
    }
    EXPECT_EQ(ignored, 10u) << err;
    EXPECT_LT(err.size(), 2000u);
    // Not known (never written since the port opened): None, never the retained ON.
    EXPECT_EQ(all.Payloads("nimla/m1/relay/3"), std::vector<std::string>{"None"});
}

// A burst of commands far faster than the line: what waits is merged into the last,
// which the module gets within a second and the topic then says; one line tells of it.
// Every command reaches the bridge, even from a broker that holds few messages for a
// client that is behind (Mosquitto holds 1000 by default): each is written or merged.
TEST_F(Bridge, BurstOfCommandsEndsInTheLast) {
    broker.Stop();
    ASSERT_TRUE(broker.Start({"allow_anonymous true", "max_queued_messages 10"}));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(all.Start(broker, "nimla/m1/relay/1"));
    StartBridge({"--id", "m1", "--no-discovery", "--seconds", "40"});
    ASSERT_TRUE(all.WaitFor("nimla/m1/relay/1", "None")) << Err();
    // 2,000 commands, ON and OFF in turn, ending with OFF.
    ASSERT_EQ(test_platform::Run("/bin/sh", {"-c",
                                             "for i in $(seq 1000); do echo ON; echo OFF; done | "
                                             "/usr/bin/mosquitto_pub -h 127.0.0.1 -p " +
                                                 std::to_string(broker.Port()) +
                                                 " -t nimla/m1/relay/1/set -q 1 -l"}),
              0);
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find(" for relay 1 merged; sent the last") != std::string::npos;
    })) << Err();
    EXPECT_EQ(all.Payloads("nimla/m1/relay/1").back(), "OFF");
    const std::string received = module.WaitReceived("$LU,REL,1,0\r\n");
    EXPECT_EQ(received.substr(received.size() - 13), "$LU,REL,1,0\r\n");
    std::size_t lines = 0;
    for (std::size_t at = received.find("$LU,REL,1,"); at != std::string::npos;
         at = received.find("$LU,REL,1,", at + 1)) {
        ++lines;
    }
    EXPECT_LT(lines, 500u) << "no faster than the line";
    // The burst may have paused for long enough to end in two parts: each says its count.
    long merged = 0;
    const std::regex count(R"(m1: ([0-9,]+) commands? for relay 1 merged)");
    const std::string err = Err();
    for (auto match = std::sregex_iterator(err.begin(), err.end(), count);
         match != std::sregex_iterator(); ++match) {
        std::string digits = (*match)[1];
        digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
        merged += std::stol(digits);
    }
    EXPECT_EQ(merged + static_cast<long>(lines), 2000) << err;
    const auto payloads = all.Payloads("nimla/m1/relay/1");
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(payloads.begin(), payloads.end(),
                                [](const std::string& payload) { return payload != "None"; })),
              lines)
        << "one state for each written";
}

// Two bridges on one broker, each with its module: one killed leaves the other's
// modules available, and neither hears the other's commands.
TEST_F(Bridge, TwoBridgesShareABroker) {
    CSimulatorProcess first;
    CSimulatorProcess second;
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(second.Start(kSimulatorPort + 1, {"--period-ms", "200"}));
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    StartBridge({"--id", "m1", "--seconds", "30"});
    test_platform::CProcess other;
    ASSERT_TRUE(other.Start(NIMLA_CLI,
                            {"--port", kSecondPort, "mqtt", "--broker", broker.Address(),
                             "--bridge-id", "pc2", "--id", "m2", "--seconds", "30"},
                            folder + "/out2", folder + "/err2"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/availability", "online")) << Err();
    ASSERT_TRUE(all.WaitFor("nimla/m2/availability", "online")) << Text(folder + "/err2");
    EXPECT_TRUE(test_platform::WaitFor([&] {
        const auto infos = all.Payloads("nimla/bridge/pc2/info");
        return !infos.empty() && Served(infos.back()) == "[\"m2\"]";
    }));
    ASSERT_TRUE(PublishTo(broker, "nimla/m2/relay/1/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/m2/relay/1", "ON"));
    other.Kill();
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc2/status", "offline", 20000));
    // The live bridge's module is still available, to the broker and by its config.
    EXPECT_EQ(all.Payloads("nimla/bridge/pc1/status"), std::vector<std::string>{"online"});
    EXPECT_EQ(all.Payloads("nimla/m1/availability").back(), "online");
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/2/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/relay/2", "ON"));
    EXPECT_EQ(Err().find("m2"), std::string::npos) << "not this bridge's: " << Err();
    const std::string expected = kConnectLines + "$LU,REL,2,1\r\n";
    EXPECT_EQ(Escaped(first.WaitReceived(expected)), Escaped(expected));
}

// An id that another online bridge serves is not served again: the bridge runs on,
// online and serving nothing, and takes the id once that bridge has stopped.
TEST_F(Bridge, IdOfAnotherOnlineBridgeIsTakenWhenItStops) {
    CSimulatorProcess first;
    CSimulatorProcess second;
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(second.Start(kSimulatorPort + 1, {"--period-ms", "200", "--tmp1", "30.5"}));
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    StartBridge({"--id", "m1", "--no-discovery", "--seconds", "8"});
    ASSERT_TRUE(all.WaitFor("nimla/m1/availability", "online")) << Err();
    test_platform::CProcess other;
    ASSERT_TRUE(
        other.Start(NIMLA_CLI,
                    {"--port", kSecondPort, "mqtt", "--broker", broker.Address(), "--bridge-id",
                     "pc2", "--id", "m1", "--no-discovery", "--seconds", "40"},
                    folder + "/out2", folder + "/err2"));
    const auto err2 = [&] { return Text(folder + "/err2"); };
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return err2().find("m1 on COM" + kSecondPort +
                           " is served by the bridge pc1, which is online; not serving it "
                           "here") != std::string::npos;
    })) << err2();
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc2/status", "online")) << err2();
    EXPECT_EQ(Served(all.Payloads("nimla/bridge/pc2/info").back()), "[]");
    // pc1 stops (offline): m1 is pc2's now.
    EXPECT_EQ(bridge.Wait(20000), 0) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return err2().find("m1 on COM" + kSecondPort +
                           ": the bridge pc1 serves it no more; serving it here") !=
               std::string::npos;
    })) << err2();
    EXPECT_TRUE(test_platform::WaitFor([&] {
        const auto infos = all.Payloads("nimla/m1/info");
        return !infos.empty() && infos.back().find("\"bridge\":\"pc2\"") != std::string::npos;
    })) << err2();
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto states = all.Payloads("nimla/m1/state");
        return !states.empty() && states.back().find("\"temp1\":30.500") != std::string::npos;
    })) << err2();
    // Until then, nothing of m1 came from pc2: every message under m1 before pc1's
    // offline availability is pc1's.
    for (const auto& message : all.Messages()) {
        if (message.topic == "nimla/m1/availability" && message.payload == "offline") {
            break;
        }
        EXPECT_EQ(message.payload.find("pc2"), std::string::npos) << message.topic;
        EXPECT_EQ(message.payload.find("30.500"), std::string::npos) << message.topic;
    }
    other.Kill();
}

// A bridge started before its module is there announces it once it names itself, under
// its serial number: never under a name made from the port, which would stay behind.
TEST_F(Bridge, ModuleIsAnnouncedOnceItNamesItself) {
    ASSERT_TRUE(all.Start(broker, "#"));
    StartBridge({"--seconds", "40"});
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find("COM" + kPort +
                          ": waiting for the module to name itself; --id names it now") !=
               std::string::npos;
    })) << Err();
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "SN9"}));
    ASSERT_TRUE(all.WaitFor("nimla/sn9/availability", "online", 20000)) << Err();
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc1/info")) << Err();
    const auto info = nlohmann::json::parse(all.Payloads("nimla/bridge/pc1/info").back());
    EXPECT_EQ(info["version"], NIMLA_VERSION_TEXT);
    EXPECT_EQ(info["modules"], nlohmann::json::array({"sn9"}));
    EXPECT_TRUE(info["claims"]["sn9"].is_number_integer()) << info;
    ASSERT_TRUE(all.WaitFor("homeassistant/device/nimla_sn9/config")) << Err();
    ASSERT_TRUE(PublishTo(broker, "nimla/sn9/relay/1/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/sn9/relay/1", "ON")) << Err();
    for (const auto& message : all.Messages()) {
        EXPECT_EQ(message.topic.find("com"), std::string::npos) << message.topic;
    }
    const std::string expected = kConnectLines + "$LU,REL,1,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

// A module this bridge served before and serves no more leaves nothing behind: its
// retained topics and discovery configs are cleared.
TEST_F(Bridge, ModulesServedNoMoreAreCleared) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartBridge({"--id", "old", "--seconds", "2"});
    EXPECT_EQ(bridge.Wait(20000), 0) << Err();
    CSubscription cleared;
    ASSERT_TRUE(cleared.Start(broker, "#"));
    StartBridge({"--id", "new", "--seconds", "30"});
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find("cleared the topics of old") != std::string::npos;
    })) << Err();
    // The broker takes a client's messages in order: once the last clearing is through,
    // all are.
    ASSERT_TRUE(test_platform::WaitFor([&] {
        for (const auto& message : cleared.Messages()) {
            if (message.topic == "homeassistant/number/nimla_old/pwm/config" &&
                message.payload.empty()) {
                return true;
            }
        }
        return false;
    })) << Err();
    // A subscriber that comes now gets the new module's retained topics, none of the old.
    ASSERT_TRUE(all.Start(broker, "#"));
    ASSERT_TRUE(all.WaitFor("nimla/new/availability", "online"));
    for (const auto& message : all.Messages()) {
        EXPECT_EQ(message.topic.find("old"), std::string::npos)
            << message.topic << " " << message.payload;
    }
}

// A module that restarts (its port lost, then back) may have its outputs off: they are
// published as unknown, or with --restore-outputs sent again; and no reading from
// before the loss is published as new.
class BridgeRestart : public Bridge, public testing::WithParamInterface<bool> {};

TEST_P(BridgeRestart, OutputsAreUnknownOrRestored) {
    const bool restore = GetParam();
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--vanish-after", "25"}));
    ASSERT_TRUE(all.Start(broker, "nimla/m1/#"));
    Args options = {"--id", "m1", "--no-discovery", "--seconds", "40"};
    if (restore) {
        options.push_back("--restore-outputs");
    }
    StartBridge(options);
    ASSERT_TRUE(all.WaitFor("nimla/m1/availability", "online")) << Err();
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/3/set", "ON"));
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/pwm/set", "30"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/pwm", "30")) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] { return Availability(all, "m1").size() >= 2; }, 20000))
        << Err();
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "200", "--tmp1", "30.5"}));
    ASSERT_TRUE(test_platform::WaitFor([&] { return Availability(all, "m1").size() >= 3; }, 20000))
        << Err();
    ASSERT_TRUE(all.WaitFor("nimla/m1/state")) << Err();
    test_platform::SleepMs(500);
    const auto last = [&](const std::string& topic) {
        const auto payloads = all.Payloads(topic);
        return payloads.empty() ? std::string("(none)") : payloads.back();
    };
    if (restore) {
        EXPECT_EQ(last("nimla/m1/relay/3"), "ON");
        EXPECT_EQ(last("nimla/m1/pwm"), "30");
        const std::string expected = kConnectLines + "$LU,REL,3,1\r\n$LU,PWM,30\r\n";
        EXPECT_EQ(Escaped(again.WaitReceived(expected)), Escaped(expected));
    } else {
        EXPECT_EQ(last("nimla/m1/relay/3"), "None");
        EXPECT_EQ(last("nimla/m1/pwm"), "None");
        EXPECT_EQ(again.Received().find("$LU,REL"), std::string::npos) << Escaped(again.Received());
    }
    EXPECT_EQ(last("nimla/m1/relay/1"), "None");
    // After the loss (the offline that follows online), the first state is a frame of
    // the module that came back.
    bool served = false;
    bool lost = false;
    for (const auto& message : all.Messages()) {
        if (message.topic == "nimla/m1/availability") {
            lost = lost || (served && message.payload == "offline");
            served = served || message.payload == "online";
        } else if (message.topic == "nimla/m1/state" && lost) {
            EXPECT_NE(message.payload.find("\"temp1\":30.500"), std::string::npos)
                << message.payload;
        }
    }
    EXPECT_TRUE(lost);
    EXPECT_EQ(Availability(all, "m1"), (std::vector<std::string>{"online", "offline", "online"}));
}

// A module back on its port that does not answer (it has not named itself, nor sent a
// frame): its outputs are not known all the same, and its old ON does not stay.
TEST_F(Bridge, OutputsAreUnknownWhenTheModuleComesBackSilent) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--vanish-after", "25"}));
    ASSERT_TRUE(all.Start(broker, "nimla/m1/#"));
    StartBridge({"--id", "m1", "--no-discovery", "--seconds", "40"});
    ASSERT_TRUE(all.WaitFor("nimla/m1/availability", "online")) << Err();
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/3/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/m1/relay/3", "ON")) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] { return Availability(all, "m1").size() >= 2; }, 20000))
        << Err();
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--silent"}));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Err().find("COM" + kPort + " is open again") != std::string::npos; }, 20000))
        << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto payloads = all.Payloads("nimla/m1/relay/3");
        return !payloads.empty() && payloads.back() == "None";
    })) << Err();
    EXPECT_EQ(all.Payloads("nimla/m1/availability").back(), "offline");
}

INSTANTIATE_TEST_SUITE_P(Modes, BridgeRestart, testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Restore" : "Unknown"; });

TEST_F(Bridge, ServesSeveralModulesAndRefusesOneIdTwice) {
    CSimulatorProcess first;
    CSimulatorProcess second;
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "AA1"}));
    ASSERT_TRUE(second.Start(kSimulatorPort + 1, {"--period-ms", "200", "--serial", "BB2"}));
    ASSERT_TRUE(all.Start(broker, "nimla/+/availability"));
    StartBridge({"--no-discovery", "--seconds", "3"}, {"--port", kPort, "--port", kSecondPort});
    EXPECT_EQ(bridge.Wait(20000), 0) << Err();
    // The subscriber may get the last just after the bridge has ended.
    const std::vector<std::string> servedThenEnded = {"online", "offline"};
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Availability(all, "aa1") == servedThenEnded &&
               Availability(all, "bb2") == servedThenEnded;
    })) << Availability(all, "aa1").size()
        << " " << Availability(all, "bb2").size();

    // The same id twice: refused before the broker hears of either.
    test_platform::CProcess twice;
    ASSERT_TRUE(twice.Start(NIMLA_CLI,
                            {"--port", kPort, "--port", kSecondPort, "mqtt", "--broker",
                             broker.Address(), "--id", "same", "--id", "same"},
                            folder + "/out2", folder + "/err2"));
    EXPECT_EQ(twice.Wait(20000), 1);
    EXPECT_EQ(Text(folder + "/err2"), "nimla-cli: the modules on COM" + kPort + " and COM" +
                                          kSecondPort +
                                          " have one id, same: give each its own with --id\n");
}

TEST_F(Bridge, ModuleLostGoesOfflineAndComesBack) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--vanish-after", "20"}));
    ASSERT_TRUE(all.Start(broker, "nimla/sim00001/#"));
    StartBridge({"--no-discovery", "--seconds", "30"});
    ASSERT_TRUE(all.WaitFor("nimla/sim00001/availability", "online")) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] { return Availability(all, "sim00001").size() >= 2; }))
        << Err();
    const std::size_t before = all.Payloads("nimla/sim00001/state").size();
    // Back with new firmware: its info says so, without a restart of the bridge.
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "200", "--firmware", "9.9"}));
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Availability(all, "sim00001").size() >= 3 &&
               all.Payloads("nimla/sim00001/state").size() >= before + 3;
    })) << Err();
    EXPECT_EQ(Availability(all, "sim00001"),
              (std::vector<std::string>{"online", "offline", "online"}));
    EXPECT_NE(Err().find("lost COM" + kPort), std::string::npos) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto infos = all.Payloads("nimla/sim00001/info");
        return !infos.empty() && infos.back().find("\"firmware\":\"9.9\"") != std::string::npos;
    })) << all.Payloads("nimla/sim00001/info").size();
    // Every state, before the loss and after it, is a whole frame of the module's: the
    // frame that was open when the port opened again is not one.
    for (const std::string& state : all.Payloads("nimla/sim00001/state")) {
        EXPECT_TRUE(std::regex_match(state, kState)) << state;
    }
}

// A module that stops sending but keeps its port open is away too: offline some 5 s
// after its last frame, and nothing published for it meanwhile.
TEST_F(Bridge, SilentModuleGoesOffline) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--silent-after", "20"}));
    ASSERT_TRUE(all.Start(broker, "nimla/sim00001/#"));
    StartBridge({"--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(all.WaitFor("nimla/sim00001/availability", "online")) << Err();
    ASSERT_TRUE(
        test_platform::WaitFor([&] { return Availability(all, "sim00001").size() >= 2; }, 20000))
        << Err();
    EXPECT_EQ(Availability(all, "sim00001"), (std::vector<std::string>{"online", "offline"}));
    const auto messages = all.Messages();
    EXPECT_EQ(messages.back().topic, "nimla/sim00001/availability");
    EXPECT_EQ(messages.back().payload, "offline");
    EXPECT_GE(all.Payloads("nimla/sim00001/state").size(), 3u);
    EXPECT_NE(Err().find("COM" + kPort + ": no frame for 5 s; offline until it speaks"),
              std::string::npos)
        << Err();
}

// Home Assistant asks for the entities again when it has restarted.
TEST_F(Bridge, DiscoveryIsSentAgainWhenHomeAssistantComesOnline) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(all.Start(broker, "homeassistant/#"));
    StartBridge({"--seconds", "60"});
    const auto configs = [&] {
        std::size_t n = 0;
        for (const auto& message : all.Messages()) {
            n += message.topic.size() > 7 &&
                         message.topic.compare(message.topic.size() - 7, 7, "/config") == 0
                     ? 1
                     : 0;
        }
        return n;
    };
    // The module's device config, and the bridge's own.
    ASSERT_TRUE(test_platform::WaitFor([&] { return configs() >= 2; })) << Err();
    ASSERT_TRUE(PublishTo(broker, "homeassistant/status", "offline"));
    ASSERT_TRUE(PublishTo(broker, "homeassistant/status", "online"));
    EXPECT_TRUE(test_platform::WaitFor([&] { return configs() >= 4; })) << configs();
    EXPECT_EQ(configs(), 4u);
    // Each time the bridge's own device first: the module's points to it (via_device),
    // and Home Assistant links the module to the bridge device it knows by then.
    std::vector<std::string> order;
    for (const auto& message : all.Messages()) {
        if (message.topic == "homeassistant/device/nimla_bridge_pc1/config") {
            order.push_back("bridge");
        } else if (message.topic == "homeassistant/device/nimla_sim00001/config") {
            order.push_back("module");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"bridge", "module", "bridge", "module"}));
}

// nimla-cli 1.0 announced each entity with a config of its own, as the per-entity style
// does. Without --discovery a module keeps the style its configs on the broker have, so
// that a Home Assistant older than device discovery keeps its entities; with it, what
// is found of the other style moves. Home Assistant keeps an entity and its history
// through a move once its old topic has told it (migrate_discovery); in the order
// chosen here it also logs nothing: from per entity to the device, each old topic
// told and cleared before the device config comes; from the device to per entity, the
// device topic told (and left so), then the entities' configs.
struct MigrationCase {
    const char* name;
    Args before;  // the bridge that ran before; empty: 1.0's configs, published here
    Args now;
    std::vector<std::string> oldTopics;
    std::vector<std::string> newTopics;
    const char* said;  // the bridge's line about it
    bool moved;        // the old topics told, else left as they were
    bool cleared;      // the old topics cleared once told
};

void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

// The configs 1.0 left for module m1 (with object_id, as it had).
std::vector<std::string> PerEntityTopics() {
    std::vector<std::string> topics;
    for (const char* entity :
         {"sensor/nimla_m1/temp1", "sensor/nimla_m1/temp2", "sensor/nimla_m1/adc1",
          "sensor/nimla_m1/adc2", "sensor/nimla_m1/impulses", "sensor/nimla_m1/module_time",
          "binary_sensor/nimla_m1/in1", "binary_sensor/nimla_m1/in2", "binary_sensor/nimla_m1/in3",
          "binary_sensor/nimla_m1/in4", "binary_sensor/nimla_m1/in5", "switch/nimla_m1/relay1",
          "switch/nimla_m1/relay2", "switch/nimla_m1/relay3", "switch/nimla_m1/relay4",
          "number/nimla_m1/pwm"}) {
        topics.push_back(std::string("homeassistant/") + entity + "/config");
    }
    return topics;
}

class BridgeMigration : public Bridge, public testing::WithParamInterface<MigrationCase> {};

TEST_P(BridgeMigration, OldConfigsMoveOrStay) {
    const MigrationCase& c = GetParam();
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    const std::string oneZero =
        "{\"name\":\"x\",\"object_id\":\"x\",\"unique_id\":\"x\",\"state_topic\":\"nimla/m1/"
        "state\"}";
    if (c.before.empty()) {
        for (const std::string& topic : c.oldTopics) {
            ASSERT_TRUE(PublishTo(broker, topic, oneZero, true));
        }
    } else {
        StartBridge(c.before);
        EXPECT_EQ(bridge.Wait(20000), 0) << Err();
    }
    ASSERT_TRUE(all.Start(broker, "#"));
    StartBridge(c.now);
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find(std::string("m1: ") + c.said) != std::string::npos;
    })) << Err();
    ASSERT_TRUE(all.WaitFor("nimla/m1/state")) << Err();
    ASSERT_TRUE(all.WaitFor(c.newTopics.back())) << Err();
    const auto messages = all.Messages();
    const auto at = [&](const std::string& topic, const std::string& payload) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].topic == topic && messages[i].payload == payload &&
                !messages[i].retained) {
                return i;
            }
        }
        return messages.size();
    };
    std::size_t firstNew = messages.size();
    for (const std::string& topic : c.newTopics) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].topic == topic && !messages[i].retained &&
                !messages[i].payload.empty()) {
                firstNew = std::min(firstNew, i);
            }
        }
    }
    ASSERT_LT(firstNew, messages.size()) << "no new config";
    const std::string told = "{\"migrate_discovery\":true}";
    for (const std::string& topic : c.oldTopics) {
        SCOPED_TRACE(topic);
        if (c.moved) {
            EXPECT_LT(at(topic, told), firstNew);
        } else {
            EXPECT_EQ(at(topic, told), messages.size());
        }
        if (c.cleared) {
            EXPECT_LT(at(topic, told), at(topic, ""));
            EXPECT_LT(at(topic, ""), firstNew);
        } else {
            EXPECT_EQ(at(topic, ""), messages.size());
        }
    }
    // What stays: the new configs, and of the old ones at most their move.
    CSubscription later;
    ASSERT_TRUE(later.Start(broker, "homeassistant/#"));
    for (const std::string& topic : c.newTopics) {
        ASSERT_TRUE(later.WaitFor(topic, "", 2000)) << topic;
        EXPECT_NE(later.Payloads(topic).back(), told) << topic;
    }
    for (const auto& message : later.Messages()) {
        if (std::find(c.oldTopics.begin(), c.oldTopics.end(), message.topic) != c.oldTopics.end() &&
            std::find(c.newTopics.begin(), c.newTopics.end(), message.topic) == c.newTopics.end()) {
            EXPECT_EQ(message.payload, told) << message.topic;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, BridgeMigration,
    testing::Values(
        MigrationCase{"OnePointZeroStaysPerEntity",
                      {},
                      {"--id", "m1", "--seconds", "30"},
                      PerEntityTopics(),
                      PerEntityTopics(),
                      "kept the Home Assistant discovery found on the broker, one config for "
                      "each entity",
                      false,
                      false},
        MigrationCase{"FromOnePointZeroToDevice",
                      {},
                      {"--id", "m1", "--discovery", "device", "--seconds", "30"},
                      PerEntityTopics(),
                      {"homeassistant/device/nimla_m1/config"},
                      "moved its Home Assistant discovery from 16 old configs to one config for "
                      "the device",
                      true,
                      true},
        MigrationCase{"FromDeviceToPerEntity",
                      {"--id", "m1", "--seconds", "2"},
                      {"--id", "m1", "--discovery", "per-entity", "--seconds", "30"},
                      {"homeassistant/device/nimla_m1/config"},
                      PerEntityTopics(),
                      "moved its Home Assistant discovery from 1 old config to one config for "
                      "each entity",
                      true,
                      false}),
    [](const testing::TestParamInfo<MigrationCase>& param) { return param.param.name; });

TEST_F(Bridge, WaitsForTheBrokerAndComesBackToIt) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    const int port = broker.Port();
    broker.Stop();
    StartBridge({"--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find("cannot reach the broker") != std::string::npos;
    })) << Err();
    ASSERT_TRUE(broker.Start({"allow_anonymous true"}, port));
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc1/status", "online", 20000)) << Err();
    ASSERT_TRUE(all.WaitFor("nimla/sim00001/state")) << Err();
    // Lost and back: everything is published again on the new broker.
    broker.Stop();
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find("lost the broker") != std::string::npos;
    })) << Err();
    // The loss is said first: no try of the broker is said before it.
    const std::string err = Err();
    const std::size_t back = err.find("connected to the broker at ");
    const std::size_t lost = err.find("lost the broker");
    EXPECT_EQ(err.substr(back, lost - back).find("cannot reach the broker"), std::string::npos)
        << err;
    ASSERT_TRUE(broker.Start({"allow_anonymous true"}, port));
    CSubscription again;
    ASSERT_TRUE(again.Start(broker, "nimla/#"));
    ASSERT_TRUE(again.WaitFor("nimla/bridge/pc1/status", "online", 20000)) << Err();
    EXPECT_TRUE(again.WaitFor("nimla/sim00001/availability", "online"));
    EXPECT_TRUE(again.WaitFor("nimla/sim00001/info"));
    EXPECT_NE(Err().find("connected to the broker again"), std::string::npos) << Err();
}

// A bridge that is killed leaves its last will to say so.
TEST_F(Bridge, KilledBridgeLeavesTheLastWill) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(all.Start(broker, "nimla/bridge/pc1/status"));
    StartBridge({"--no-discovery"});
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc1/status", "online")) << Err();
    bridge.Kill();
    // The broker says it as soon as it sees the connection gone; on a busy machine a
    // killed Wine process may take a while to go.
    const auto said = [&] {
        std::string text;
        for (const std::string& payload : all.Payloads("nimla/bridge/pc1/status")) {
            text += payload + " ";
        }
        return text;
    };
    EXPECT_TRUE(test_platform::WaitFor(
        [&] {
            const auto payloads = all.Payloads("nimla/bridge/pc1/status");
            return !payloads.empty() && payloads.back() == "offline";
        },
        20000))
        << said() << "| " << Err();
    EXPECT_EQ(said().rfind("online ", 0), 0u) << said();
    // The will stays on the broker: a client that comes afterwards reads it.
    CSubscription later;
    ASSERT_TRUE(later.Start(broker, "nimla/bridge/pc1/status"));
    ASSERT_TRUE(later.WaitFor("nimla/bridge/pc1/status", "offline"));
    EXPECT_TRUE(later.Messages().front().retained);
}

TEST_F(Bridge, CredentialsAreCheckedAndThePasswordNeverShown) {
    const std::string passwords = broker.Folder() + "/passwords";
    ASSERT_EQ(test_platform::Run("/usr/bin/mosquitto_passwd",
                                 {"-b", "-c", passwords, "bench", "right-secret"}),
              0);
    broker.Stop();
    ASSERT_TRUE(broker.Start({"allow_anonymous false", "password_file " + passwords}));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(test_platform::WriteAll(folder + "/wrong", "wrong-secret\n"));
    StartBridge({"--user", "bench", "--password-file",
                 test_platform::ProgramPath(folder + "/wrong"), "--seconds", "20"});
    EXPECT_EQ(bridge.Wait(20000), 1);
    EXPECT_NE(Err().find("the broker refused the bridge: "), std::string::npos) << Err();
    EXPECT_NE(Err().find("not authorised"), std::string::npos) << Err();
    EXPECT_EQ(Err().find("secret"), std::string::npos) << Err();
    EXPECT_EQ(test_platform::ReadAll(folder + "/out").find("secret"), std::string::npos);

    ASSERT_TRUE(test_platform::WriteAll(folder + "/right", "right-secret\n"));
    test_platform::CProcess allowed;
    ASSERT_TRUE(allowed.Start(
        NIMLA_CLI,
        {"--port", kPort, "mqtt", "--broker", broker.Address(), "--user", "bench",
         "--password-file", test_platform::ProgramPath(folder + "/right"), "--seconds", "2"},
        folder + "/out2", folder + "/err2"));
    EXPECT_EQ(allowed.Wait(20000), 0);
    EXPECT_NE(test_platform::ReadAll(folder + "/err2").find("connected to the broker"),
              std::string::npos)
        << test_platform::ReadAll(folder + "/err2");
}

// The files the bridge is given are read before anything is opened, and a failure says
// the system's reason; a CA file without a certificate is a usage error, not a broker
// to try again for ever.
TEST_F(Bridge, FilesGivenAreCheckedWithTheirReason) {
    const std::string key = folder + "/broker.key";
    ASSERT_EQ(test_platform::Run("/usr/bin/openssl", {"genpkey", "-algorithm", "RSA", "-out", key}),
              0);
    const std::string missing = test_platform::ProgramPath(folder + "/nosuch");
    const struct {
        const char* name;
        Args options;
        int exitCode;
        std::string said;
    } cases[] = {
        {"no password file",
         {"--user", "bench", "--password-file", missing},
         1,
         "nimla-cli: cannot read the password from " + missing + ": No such file or directory\n"},
        {"no CA file",
         {"--cafile", missing},
         1,
         "nimla-cli: cannot use the CA file " + missing + ": No such file or directory\n"},
        {"a key for the CA file",
         {"--cafile", test_platform::ProgramPath(key)},
         2,
         "nimla-cli: the CA file " + test_platform::ProgramPath(key) +
             " holds no certificate (PEM, -----BEGIN CERTIFICATE-----): give --cafile the CA "
             "certificate that signed the broker's\n"},
    };
    ASSERT_TRUE(all.Start(broker, "#"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args arguments = {"--port", kPort, "mqtt", "--broker", broker.Address()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = test_platform::RunCapturing(NIMLA_CLI, arguments);
        std::string err = run.err;
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
        EXPECT_EQ(run.exitCode, c.exitCode) << err;
        EXPECT_EQ(err, c.said);
    }
    // Nothing reached the broker: a bridge that connected would have said online.
    ASSERT_TRUE(PublishTo(broker, "nimla/check", "done"));
    ASSERT_TRUE(all.WaitFor("nimla/check", "done"));
    EXPECT_EQ(all.Messages().size(), 1u);
}

// TLS: the broker's certificate is checked against --cafile and its names against the
// host the bridge was given; a handshake that fails is said with its reason, once.
TEST_F(Bridge, TlsChecksTheBrokersCertificateAndName) {
    const std::string certificates = broker.Folder();
    const auto make = [&](const std::string& name, const std::string& host,
                          const std::string& names) {
        return test_platform::Run("/usr/bin/openssl",
                                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                   "-subj", "/CN=" + host, "-addext", "subjectAltName=" + names,
                                   "-keyout", certificates + "/" + name + ".key", "-out",
                                   certificates + "/" + name + ".pem"}) == 0;
    };
    ASSERT_TRUE(make("ca", "localhost", "DNS:localhost,IP:127.0.0.1"));
    ASSERT_TRUE(make("other", "localhost", "DNS:localhost,IP:127.0.0.1"));
    ASSERT_TRUE(make("elsewhere", "elsewhere.example", "DNS:elsewhere.example"));
    broker.Stop();
    ASSERT_TRUE(broker.Start({"allow_anonymous true", "certfile " + certificates + "/ca.pem",
                              "keyfile " + certificates + "/ca.key"}));
    CBrokerProcess named;
    ASSERT_TRUE(named.Start({"allow_anonymous true", "certfile " + certificates + "/elsewhere.pem",
                             "keyfile " + certificates + "/elsewhere.key"}));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    const struct {
        const char* name;
        const CBrokerProcess* broker;
        const char* ca;
        const char* said;  // a line of stderr holds this
        bool connects;
    } cases[] = {
        {"the broker's own CA", &broker, "ca", "connected to the broker at localhost:", true},
        {"another CA", &broker, "other",
         "failed: certificate verify failed (the broker's certificate is not signed by a CA of "
         "--cafile); trying again",
         false},
        {"a certificate for another host", &named, "elsewhere",
         "failed: the broker's certificate does not name the host (host name verification "
         "failed); trying again",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = test_platform::RunCapturing(
            NIMLA_CLI,
            {"--port", kPort, "mqtt", "--broker", "localhost:" + std::to_string(c.broker->Port()),
             "--cafile", test_platform::ProgramPath(certificates + "/" + c.ca + ".pem"),
             "--no-discovery", "--seconds", "3"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("connected to the broker") != std::string::npos, c.connects)
            << run.err;
        // Said once, not at every try.
        const std::size_t first = run.err.find(c.said);
        EXPECT_EQ(run.err.find(c.said, first + 1), std::string::npos) << run.err;
    }
    // A plain bridge at the TLS port: the broker drops each attempt unanswered; once
    // that has happened twice, one line says why it may be.
    const auto plain =
        test_platform::RunCapturing(NIMLA_CLI, {"--port", kPort, "mqtt", "--broker",
                                                "localhost:" + std::to_string(broker.Port()),
                                                "--no-discovery", "--seconds", "7"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    const std::string said = "nimla-cli: the broker at localhost:" + std::to_string(broker.Port()) +
                             " does not answer MQTT; a TLS port needs --cafile\n";
    std::string err = plain.err;
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    const std::size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(said, at + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("connected to the broker"), std::string::npos) << err;
}

}  // namespace
