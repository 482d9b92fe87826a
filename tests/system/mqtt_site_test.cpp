#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/broker_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

// Bridges on one broker as a site runs them: PCs whose modules name themselves alike
// (a cloned serial, a module moved while both were down) started together after a
// power cut or one after the other, a bridge stopped, a module moved to another PC.
// The two modules of these tests tell themselves apart by their first temperature.
namespace {

using Args = std::vector<std::string>;

const std::string kFirst = "21.500";   // the module on the first port
const std::string kSecond = "30.500";  // the module on the second port

std::string Com(int number) {
    return "COM" + std::to_string(number);
}

class Site : public testing::Test {
protected:
    void SetUp() override {
        folder = test_platform::MakeTempFolder();
        ASSERT_TRUE(broker.Start());
    }
    void TearDown() override { test_platform::Run("/bin/rm", {"-rf", folder}); }

    // Starts nimla-cli --port <port>... mqtt --bridge-id <name> with these options; its
    // stderr is Err(name).
    void Start(test_platform::CProcess& process, const std::string& name, const Args& ports,
               const Args& options) {
        Args arguments;
        for (const std::string& port : ports) {
            arguments.insert(arguments.end(), {"--port", port});
        }
        arguments.insert(arguments.end(),
                         {"mqtt", "--broker", broker.Address(), "--bridge-id", name});
        arguments.insert(arguments.end(), options.begin(), options.end());
        ASSERT_TRUE(
            process.Start(NIMLA_CLI, arguments, folder + "/out-" + name, folder + "/err-" + name));
    }
    std::string Err(const std::string& name) const {
        std::string text = test_platform::ReadAll(folder + "/err-" + name);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // Two modules that name themselves DUPX, one on each port.
    void StartTwins() {
        ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "DUPX"}));
        ASSERT_TRUE(second.Start(kSimulatorPort + 1,
                                 {"--period-ms", "200", "--serial", "DUPX", "--tmp1", "30.5"}));
    }
    bool Says(const std::string& name, const std::string& line, int timeoutMs = 15000) const {
        return test_platform::WaitFor([&] { return Err(name).find(line) != std::string::npos; },
                                      timeoutMs);
    }

    std::string folder;
    CBrokerProcess broker;
    CSimulatorProcess first;
    CSimulatorProcess second;
};

// The ids a bridge's latest info says it serves.
std::vector<std::string> Served(const CSubscription& all, const std::string& bridge) {
    const auto infos = all.Payloads("nimla/bridge/" + bridge + "/info");
    std::vector<std::string> ids;
    if (!infos.empty()) {
        const auto info = nlohmann::json::parse(infos.back(), nullptr, false);
        if (info.is_object() && info.contains("modules") && info["modules"].is_array()) {
            for (const auto& id : info["modules"]) {
                ids.push_back(id.get<std::string>());
            }
        }
    }
    return ids;
}

bool Serves(const CSubscription& all, const std::string& bridge, const std::string& id) {
    const auto ids = Served(all, bridge);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Walks what the broker delivered in order: at no moment did two online bridges say
// that they serve id. A bridge's last word before its status is what holds.
void ExpectNeverTwoServe(const CSubscription& all, const std::string& id) {
    std::map<std::string, bool> online;
    std::map<std::string, bool> serving;
    const std::string head = "nimla/bridge/";
    for (const auto& message : all.Messages()) {
        if (message.retained || message.topic.rfind(head, 0) != 0) {
            continue;
        }
        const std::string rest = message.topic.substr(head.size());
        const std::string bridge = rest.substr(0, rest.find('/'));
        const std::string leaf = rest.substr(rest.find('/') + 1);
        if (leaf == "status") {
            online[bridge] = message.payload == "online";
        } else if (leaf == "info") {
            const auto info = nlohmann::json::parse(message.payload, nullptr, false);
            serving[bridge] = info.is_object() && info.contains("modules") &&
                              info["modules"].dump().find("\"" + id + "\"") != std::string::npos;
        }
        int both = 0;
        for (const auto& [name, serves] : serving) {
            both += serves && online[name] ? 1 : 0;
        }
        EXPECT_LE(both, 1) << "two bridges serve " << id << " at: " << message.topic << " "
                           << message.payload;
    }
}

// Every state published under id, live, holds the given module's first temperature.
void ExpectStatesOf(const CSubscription& all, const std::string& id, const std::string& temp1) {
    for (const auto& message : all.Messages()) {
        if (message.topic == "nimla/" + id + "/state" && !message.retained) {
            EXPECT_NE(message.payload.find("\"temp1\":" + temp1), std::string::npos)
                << message.payload;
        }
    }
}

// After a power cut both PCs start in the same instant, each with a module that names
// itself DUPX: in every run exactly one bridge serves dupx, the other says which one
// does, the states under dupx are all of one module and a command switches one
// module. Twenty starts, five a case.
class SiteTogether : public Site, public testing::WithParamInterface<int> {};

TEST_P(SiteTogether, OneBridgeServesAnIdBothClaim) {
    ASSERT_NO_FATAL_FAILURE(StartTwins());
    std::string sentFirst;
    std::string sentSecond;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("start " + std::to_string(GetParam() * 5 + run + 1));
        CSubscription all;
        ASSERT_TRUE(all.Start(broker, "nimla/#"));
        test_platform::CProcess pc1;
        test_platform::CProcess pc2;
        Start(pc1, "pc1", {std::to_string(kSimulatorPort)}, {"--no-discovery"});
        Start(pc2, "pc2", {std::to_string(kSimulatorPort + 1)}, {"--no-discovery"});
        std::string winner;
        std::string loser;
        ASSERT_TRUE(test_platform::WaitFor(
            [&] {
                for (const auto& [one, other] :
                     {std::pair<std::string, std::string>{"pc1", "pc2"}, {"pc2", "pc1"}}) {
                    if (Serves(all, one, "dupx") &&
                        Err(other).find("dupx on COM") != std::string::npos &&
                        Err(other).find("is served by the bridge " + one) != std::string::npos) {
                        winner = one;
                        loser = other;
                        return true;
                    }
                }
                return false;
            },
            20000))
            << "pc1: " << Err("pc1") << "pc2: " << Err("pc2");
        ASSERT_TRUE(all.WaitFor("nimla/bridge/" + loser + "/status", "online"));
        EXPECT_TRUE(Served(all, loser).empty());
        ASSERT_TRUE(PublishTo(broker, "nimla/dupx/relay/4/set", run % 2 == 0 ? "ON" : "OFF"));
        const std::string line = std::string("$LU,REL,4,") + (run % 2 == 0 ? "1" : "0") + "\r\n";
        CSimulatorProcess& switched = winner == "pc1" ? first : second;
        CSimulatorProcess& left = winner == "pc1" ? second : first;
        std::string& sentSwitched = winner == "pc1" ? sentFirst : sentSecond;
        const std::string& sentLeft = winner == "pc1" ? sentSecond : sentFirst;
        sentSwitched += line;
        ASSERT_TRUE(all.WaitFor("nimla/dupx/relay/4", run % 2 == 0 ? "ON" : "OFF"));
        ASSERT_TRUE(all.WaitFor("nimla/dupx/state"));
        const auto commands = [](const std::string& received) {
            std::string lines;
            for (std::size_t at = received.find("$LU,REL"); at != std::string::npos;
                 at = received.find("$LU,REL", at + 1)) {
                lines += received.substr(at, received.find('\n', at) + 1 - at);
            }
            return lines;
        };
        EXPECT_EQ(commands(switched.WaitReceived(sentSwitched)), sentSwitched);
        EXPECT_EQ(commands(left.Received()), sentLeft);
        ExpectNeverTwoServe(all, "dupx");
        ExpectStatesOf(all, "dupx", winner == "pc1" ? kFirst : kSecond);
        // The power goes again.
        pc1.Kill();
        pc2.Kill();
        const auto offline = [&](const std::string& bridge) {
            const auto payloads = all.Payloads("nimla/bridge/" + bridge + "/status");
            return !payloads.empty() && payloads.back() == "offline";
        };
        ASSERT_TRUE(test_platform::WaitFor([&] { return offline("pc1") && offline("pc2"); }, 20000))
            << "the last wills";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, SiteTogether, testing::Values(0, 1, 2, 3));

// A second bridge that comes later, with the same id, is refused; it runs on and takes
// the id once the first stops (a clean stop), and not before.
class SiteLater : public Site, public testing::WithParamInterface<int> {};

TEST_P(SiteLater, SecondBridgeWaitsForTheFirst) {
    const int later = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartTwins());
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess pc1;
    test_platform::CProcess pc2;
    Start(pc1, "pc1", {std::to_string(kSimulatorPort)},
          {"--no-discovery", "--seconds", std::to_string(later + 12)});
    ASSERT_TRUE(test_platform::WaitFor([&] { return Serves(all, "pc1", "dupx"); }, 20000))
        << Err("pc1");
    test_platform::SleepMs(later * 1000);
    Start(pc2, "pc2", {std::to_string(kSimulatorPort + 1)}, {"--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(Says("pc2", "dupx on " + Com(kSimulatorPort + 1) +
                                " is served by the bridge pc1, which is online; not serving it "
                                "here"))
        << Err("pc2");
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc2/status", "online"));
    EXPECT_TRUE(Served(all, "pc2").empty());
    ASSERT_TRUE(PublishTo(broker, "nimla/dupx/relay/4/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/dupx/relay/4", "ON"));
    EXPECT_NE(first.WaitReceived("$LU,REL,4,1").find("$LU,REL,4,1"), std::string::npos);
    // pc1 ends: pc2 takes dupx, with a line, and its module answers to it.
    EXPECT_EQ(pc1.Wait(60000), 0) << Err("pc1");
    ASSERT_TRUE(Says("pc2", "dupx on " + Com(kSimulatorPort + 1) +
                                ": the bridge pc1 serves it no more; serving it here"))
        << Err("pc2");
    ASSERT_TRUE(test_platform::WaitFor([&] { return Serves(all, "pc2", "dupx"); }));
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto states = all.Payloads("nimla/dupx/state");
        return !states.empty() && states.back().find("\"temp1\":" + kSecond) != std::string::npos;
    }));
    ASSERT_TRUE(PublishTo(broker, "nimla/dupx/relay/3/set", "ON"));
    EXPECT_NE(second.WaitReceived("$LU,REL,3,1").find("$LU,REL,3,1"), std::string::npos);
    EXPECT_EQ(second.Received().find("$LU,REL,4"), std::string::npos)
        << "the command given while pc1 served dupx";
    ExpectNeverTwoServe(all, "dupx");
    // Up to pc1's own offline, every state under dupx is of pc1's module.
    for (const auto& message : all.Messages()) {
        if (message.topic == "nimla/bridge/pc1/status" && message.payload == "offline") {
            break;
        }
        if (message.topic == "nimla/dupx/state") {
            EXPECT_NE(message.payload.find("\"temp1\":" + kFirst), std::string::npos)
                << message.payload;
        }
    }
    pc2.Kill();
}

INSTANTIATE_TEST_SUITE_P(SecondsLater, SiteLater, testing::Values(1, 5, 30),
                         [](const auto& row) { return std::to_string(row.param) + "s"; });

// The bridge that lost an id stops cleanly: nothing of the winner's changes, neither
// the module's availability nor its outputs, and the winner serves on.
TEST_F(Site, LoserStopsAndTheWinnersTopicsStay) {
    ASSERT_NO_FATAL_FAILURE(StartTwins());
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess pc1;
    test_platform::CProcess pc2;
    Start(pc1, "pc1", {std::to_string(kSimulatorPort)}, {"--seconds", "60"});
    ASSERT_TRUE(all.WaitFor("nimla/dupx/availability", "online", 20000)) << Err("pc1");
    ASSERT_TRUE(PublishTo(broker, "nimla/dupx/relay/2/set", "ON"));
    ASSERT_TRUE(all.WaitFor("nimla/dupx/relay/2", "ON"));
    const std::size_t before = all.Messages().size();
    Start(pc2, "pc2", {std::to_string(kSimulatorPort + 1)}, {"--seconds", "5"});
    ASSERT_TRUE(Says("pc2", "is served by the bridge pc1")) << Err("pc2");
    EXPECT_EQ(pc2.Wait(30000), 0) << Err("pc2");
    ASSERT_TRUE(all.WaitFor("nimla/bridge/pc2/status", "offline"));
    const auto messages = all.Messages();
    for (std::size_t i = before; i < messages.size(); ++i) {
        const std::string& topic = messages[i].topic;
        EXPECT_FALSE(topic == "nimla/dupx/availability" || topic == "nimla/dupx/info" ||
                     topic == "nimla/dupx/pwm" || topic.rfind("nimla/dupx/relay/", 0) == 0)
            << topic << " " << messages[i].payload;
    }
    // What a consumer that comes now reads: pc1's module, online, relay 2 on; and pc1
    // goes on publishing its states.
    CSubscription later;
    ASSERT_TRUE(later.Start(broker, "nimla/dupx/#"));
    ASSERT_TRUE(later.WaitFor("nimla/dupx/availability"));
    EXPECT_EQ(later.Payloads("nimla/dupx/availability").front(), "online");
    ASSERT_TRUE(later.WaitFor("nimla/dupx/relay/2"));
    EXPECT_EQ(later.Payloads("nimla/dupx/relay/2").front(), "ON");
    EXPECT_NE(later.Payloads("nimla/dupx/info").front().find("\"bridge\":\"pc1\""),
              std::string::npos);
    ASSERT_TRUE(
        test_platform::WaitFor([&] { return later.Payloads("nimla/dupx/state").size() >= 3; }));
    ExpectStatesOf(later, "dupx", kFirst);
    pc1.Kill();
}

// A module moved from one PC to another: when the first PC's bridge starts again
// without it, it leaves the module's topics alone while the bridge that took it is
// online, and clears them (as it always did) when that bridge is gone.
class SiteMoved : public Site, public testing::WithParamInterface<bool> {};

TEST_P(SiteMoved, FormerModuleIsClearedOnlyWhenNobodyServesIt) {
    const bool takerOnline = GetParam();
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_TRUE(second.Start(kSimulatorPort + 1, {"--period-ms", "200", "--tmp1", "30.5"}));
    test_platform::CProcess rt;
    Start(rt, "rt", {std::to_string(kSimulatorPort)}, {"--id", "mv", "--seconds", "3"});
    EXPECT_EQ(rt.Wait(30000), 0) << Err("rt");
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "#"));
    // The module is cabled to PC "both" now.
    test_platform::CProcess both;
    Start(both, "both", {std::to_string(kSimulatorPort + 1)},
          {"--id", "mv", "--seconds", takerOnline ? "60" : "4"});
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto infos = all.Payloads("nimla/mv/info");
        return !infos.empty() && infos.back().find("\"bridge\":\"both\"") != std::string::npos;
    })) << Err("both");
    if (!takerOnline) {
        EXPECT_EQ(both.Wait(30000), 0) << Err("both");
    }
    const std::size_t before = all.Messages().size();
    test_platform::CProcess again;
    Start(again, "rt", {std::to_string(kSimulatorPort)}, {"--id", "other", "--seconds", "60"});
    if (takerOnline) {
        ASSERT_TRUE(Says("rt",
                         "mv, which this bridge served before, has moved to the bridge both, "
                         "which is online; left its topics alone"))
            << Err("rt");
        // rt has gone past its start, where it would have cleared them, and serves.
        ASSERT_TRUE(all.WaitFor("nimla/other/availability", "online", 20000)) << Err("rt");
        const auto messages = all.Messages();
        for (std::size_t i = before; i < messages.size(); ++i) {
            EXPECT_FALSE(messages[i].payload.empty() &&
                         messages[i].topic.find("mv") != std::string::npos)
                << "cleared: " << messages[i].topic;
        }
        CSubscription later;
        ASSERT_TRUE(later.Start(broker, "#"));
        ASSERT_TRUE(later.WaitFor("homeassistant/device/nimla_mv/config"));
        ASSERT_TRUE(later.WaitFor("nimla/mv/info"));
        EXPECT_NE(later.Payloads("nimla/mv/info").front().find("\"bridge\":\"both\""),
                  std::string::npos);
        EXPECT_EQ(Err("rt").find("cleared the topics of mv"), std::string::npos) << Err("rt");
    } else {
        ASSERT_TRUE(Says("rt",
                         "cleared the topics of mv, which this bridge served before and "
                         "serves no more"))
            << Err("rt");
        ASSERT_TRUE(test_platform::WaitFor([&] {
            const auto payloads = all.Payloads("homeassistant/device/nimla_mv/config");
            return !payloads.empty() && payloads.back().empty();
        }));
        EXPECT_TRUE(all.Payloads("nimla/mv/info").back().empty());
    }
    again.Kill();
    if (takerOnline) {
        both.Kill();
    }
}

INSTANTIATE_TEST_SUITE_P(Taker, SiteMoved, testing::Values(true, false),
                         [](const auto& row) { return row.param ? "Online" : "Offline"; });

// --id on a module that has not answered: the id's info, naming the bridge, comes
// with its discovery and availability, so that other bridges see who serves it.
TEST_F(Site, GivenIdIsClaimedBeforeTheModuleAnswers) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--silent"}));
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "#"));
    test_platform::CProcess pc1;
    Start(pc1, "pc1", {std::to_string(kSimulatorPort)}, {"--id", "quiet", "--seconds", "30"});
    ASSERT_TRUE(all.WaitFor("nimla/quiet/availability", "offline", 20000)) << Err("pc1");
    const auto messages = all.Messages();
    const auto at = [&](const std::string& topic) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].topic == topic) {
                return i;
            }
        }
        return messages.size();
    };
    ASSERT_LT(at("nimla/quiet/info"), at("nimla/quiet/availability"));
    EXPECT_LT(at("homeassistant/device/nimla_quiet/config"), at("nimla/quiet/availability"));
    const auto info = nlohmann::json::parse(all.Payloads("nimla/quiet/info").front());
    EXPECT_EQ(info["bridge"], "pc1");
    EXPECT_EQ(info["port"], Com(kSimulatorPort));
    EXPECT_FALSE(info.contains("serial")) << "not named yet: " << info;
    pc1.Kill();
}

// A module that names itself after the start is checked as one named at the start:
// not served while another online bridge serves its id.
TEST_F(Site, ModuleNamedLateIsNotServedWhenAnotherBridgeServesItsId) {
    CSimulatorProcess theirs;
    ASSERT_TRUE(theirs.Start(kSimulatorPort + 1, {"--period-ms", "200"}));
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess pc2;
    Start(pc2, "pc2", {std::to_string(kSimulatorPort + 1)},
          {"--id", "late1", "--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(all.WaitFor("nimla/late1/availability", "online", 20000)) << Err("pc2");
    test_platform::CProcess pc1;
    Start(pc1, "pc1", {std::to_string(kSimulatorPort)}, {"--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(Says("pc1", "waiting for the module to name itself")) << Err("pc1");
    CSimulatorProcess mine;
    ASSERT_TRUE(
        mine.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "LATE1", "--tmp1", "30.5"}));
    ASSERT_TRUE(Says("pc1", "late1 on " + Com(kSimulatorPort) +
                                " is served by the bridge pc2, which is online; not serving it "
                                "here"))
        << Err("pc1");
    ASSERT_TRUE(test_platform::WaitFor([&] {
        const auto infos = all.Payloads("nimla/bridge/pc1/info");
        return !infos.empty() && infos.back().find("\"late1\":") != std::string::npos;
    })) << "pc1 claims it, to take it when pc2 stops";
    EXPECT_TRUE(Served(all, "pc1").empty());
    const std::size_t states = all.Payloads("nimla/late1/state").size();
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return all.Payloads("nimla/late1/state").size() >= states + 3; }));
    ExpectStatesOf(all, "late1", kFirst);
    ExpectNeverTwoServe(all, "late1");
    pc1.Kill();
    pc2.Kill();
}

// Two ports of one bridge whose modules name themselves one id after the start: the
// first is served, announced as one named at the start (its outputs not known before
// its availability), and the second not served, with a line.
TEST_F(Site, SecondModuleNamedLateWithTheSameIdIsNotServed) {
    CSubscription all;
    ASSERT_TRUE(all.Start(broker, "nimla/#"));
    test_platform::CProcess pc1;
    Start(pc1, "pc1", {std::to_string(kSimulatorPort), std::to_string(kSimulatorPort + 1)},
          {"--no-discovery", "--seconds", "60"});
    ASSERT_TRUE(Says("pc1", Com(kSimulatorPort + 1) + ": waiting for the module to name itself"))
        << Err("pc1");
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "TWIN"}));
    ASSERT_TRUE(all.WaitFor("nimla/twin/availability", "online", 20000)) << Err("pc1");
    ASSERT_TRUE(second.Start(kSimulatorPort + 1,
                             {"--period-ms", "200", "--serial", "TWIN", "--tmp1", "30.5"}));
    ASSERT_TRUE(Says("pc1", "the modules on " + Com(kSimulatorPort) + " and " +
                                Com(kSimulatorPort + 1) +
                                " have one id, twin: give each its own "
                                "with --id; " +
                                Com(kSimulatorPort + 1) + " is not served"))
        << Err("pc1");
    const std::size_t states = all.Payloads("nimla/twin/state").size();
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return all.Payloads("nimla/twin/state").size() >= states + 3; }));
    ExpectStatesOf(all, "twin", kFirst);
    const auto messages = all.Messages();
    const auto at = [&](const std::string& topic, const std::string& payload) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].topic == topic && messages[i].payload == payload) {
                return i;
            }
        }
        return messages.size();
    };
    EXPECT_LT(at("nimla/twin/relay/1", "None"), at("nimla/twin/availability", "online"));
    EXPECT_LT(at("nimla/twin/pwm", "None"), at("nimla/twin/availability", "online"));
    pc1.Kill();
}

}  // namespace
