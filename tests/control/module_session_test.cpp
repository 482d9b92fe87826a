#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "control/module_session.h"
#include "control/port_wait.h"
#include "protocol/module_identity.h"
#include "protocol/telemetry_record.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";

// Notes every event of a session, in order, and keeps the frames.
class CEventLog : public IModuleSessionEvents {
public:
    std::vector<std::string> events;
    std::vector<CTelemetryRecord> frames;

    void OnReopened() override { events.push_back("reopened"); }
    void OnBack() override { events.push_back("back"); }
    void OnFrame(const CTelemetryRecord& frame) override {
        events.push_back("frame");
        frames.push_back(frame);
    }
    void OnIdentity(const CModuleIdentity& identity) override {
        events.push_back(std::string("identity ") + identity.serialNumber);
    }
    void OnSilent() override { events.push_back("silent"); }
    void OnSpeaking() override { events.push_back("speaking"); }
    void OnLost() override { events.push_back("lost"); }
    void OnWritten(const CModuleOutput& output, int value) override {
        events.push_back(std::string("written ") + output.name + " " + std::to_string(value));
    }
    void OnMerged(const CModuleOutput& output, long count) override {
        events.push_back(std::string("merged ") + output.name + " " + std::to_string(count));
    }

    std::size_t Count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e == event ? 1 : 0;
        }
        return n;
    }
};

class Session : public testing::Test {
protected:
    // Works the session until done holds, for at most timeoutS seconds.
    template <typename Done>
    bool WorkUntil(Done done, double timeoutS = 10) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(timeoutS * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            session.Work(false);
            test_platform::SleepMs(20);
        }
        return true;
    }

    // Every frame handed out holds the simulator's readings: none is the partial
    // frame that was under way when the port opened, whose fields are still empty.
    void ExpectWholeFrames() const {
        for (std::size_t i = 0; i < log.frames.size(); ++i) {
            EXPECT_FLOAT_EQ(log.frames[i].temperature[0], 21.5f) << "frame " << i;
            EXPECT_FLOAT_EQ(log.frames[i].temperature[1], 19.75f) << "frame " << i;
            EXPECT_FLOAT_EQ(log.frames[i].adc[0], 1.25f) << "frame " << i;
        }
    }

    // The same as a program that serves many ports does it: waits for the port, and
    // works the session only when the port has bytes or DueInS says it has work.
    template <typename Done>
    bool WaitAndWorkUntil(Done done, double timeoutS) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(timeoutS * 1000));
        CPortWait wait;
        CPortWait::CReady ready;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            const double due = session.DueInS();
            EXPECT_GE(due, 0.0);
            wait.Wait({&session.Serial()}, {},
                      std::chrono::milliseconds(
                          static_cast<int>(std::ceil(std::min(due, timeoutS) * 1000))),
                      &ready);
            if (ready.ports[0] || session.DueInS() <= 0) {
                session.Work(false);
            }
        }
        return true;
    }

    CEventLog log;
    CModuleSession session{CPortTarget::Com(kSimulatorPort), log};
};

TEST_F(Session, NothingIsSentUntilItConnectsThenOnlyWholeFramesComeOut) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--serial", "SN42"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    test_platform::SleepMs(300);
    EXPECT_EQ(module.Received(), "");
    session.Connect();
    EXPECT_EQ(Escaped(module.WaitReceived(kConnectLines)), Escaped(kConnectLines));
    ASSERT_TRUE(WorkUntil([&] { return log.frames.size() >= 3; }));
    ExpectWholeFrames();
    EXPECT_EQ(log.Count("identity SN42"), 1u);
    EXPECT_EQ(log.Count("silent"), 0u);
    EXPECT_EQ(log.Count("lost"), 0u);
}

// A module that restarts: lost with its device, opened again once a second, back when
// it speaks, and again only whole frames, and its identity told again.
TEST_F(Session, LostPortIsOpenedAgainAndItsFirstFrameDropped) {
    session.ReopenAfterLoss(true);
    {
        CSimulatorProcess module;
        ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--vanish-after", "4"}));
        CFailure failure;
        ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
        session.Connect();
        ASSERT_TRUE(WorkUntil([&] { return log.Count("lost") == 1; }));
    }
    EXPECT_FALSE(session.IsOpen());
    const std::size_t before = log.frames.size();
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "100"}));
    ASSERT_TRUE(WorkUntil([&] { return log.frames.size() >= before + 3; }));
    ExpectWholeFrames();
    // In this order: lost, opened again, back, then frames; the identity once each time.
    const auto at = [&](const std::string& event) {
        for (std::size_t i = 0; i < log.events.size(); ++i) {
            if (log.events[i] == event) {
                return i;
            }
        }
        return log.events.size();
    };
    EXPECT_LT(at("lost"), at("reopened"));
    EXPECT_LT(at("reopened"), at("back"));
    EXPECT_EQ(log.Count("reopened"), 1u);
    EXPECT_EQ(log.Count("identity SIM00001"), 2u);
    EXPECT_EQ(Escaped(again.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

// A command that still waits for the line when the port is lost is forgotten with the
// rest: the module that comes back gets only what is commanded after it.
TEST_F(Session, CommandWaitingAtALossIsNotWrittenAfterTheReopen) {
    session.ReopenAfterLoss(true);
    {
        CSimulatorProcess module;
        ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
        CFailure failure;
        ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
        session.Connect();
        ASSERT_TRUE(WorkUntil([&] { return session.Online(); }, 5));
        ASSERT_TRUE(session.Command(*CModuleOutput::Relay(1), 1));
        ASSERT_TRUE(session.Command(*CModuleOutput::Relay(2), 1));
        ASSERT_TRUE(session.Pending(*CModuleOutput::Relay(2))) << "relay 1's line is on the wire";
        // Gone before the next turn could write it.
    }
    ASSERT_TRUE(WorkUntil([&] { return log.Count("lost") == 1; }));
    EXPECT_FALSE(session.Pending(*CModuleOutput::Relay(2)));
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "100"}));
    ASSERT_TRUE(WorkUntil([&] { return session.Online(); }, 10));
    ASSERT_TRUE(session.Command(*CModuleOutput::Relay(3), 1));
    const std::string expected = kConnectLines + "$LU,REL,3,1\r\n";
    EXPECT_EQ(Escaped(again.WaitReceived(expected)), Escaped(expected));
}

// Without reopening a lost port stays closed, and nothing more is written to it.
TEST_F(Session, LostPortStaysClosedWithoutReopening) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--vanish-after", "3"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    ASSERT_TRUE(WorkUntil([&] { return log.Count("lost") == 1; }));
    for (int i = 0; i < 30; ++i) {
        session.Work(false);
        test_platform::SleepMs(50);
    }
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(log.Count("reopened"), 0u);
    EXPECT_FALSE(session.Command(*CModuleOutput::Relay(1), 1));
    EXPECT_FALSE(session.Pending(*CModuleOutput::Relay(1)));
    EXPECT_EQ(log.Count("lost"), 1u);
    // Its user may open it again by hand.
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "100"}));
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    EXPECT_EQ(Escaped(again.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

// Silent for 5 s: said once, however long it lasts; the port stays open.
TEST_F(Session, SilenceIsSaidOnce) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--silent-after", "3"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    ASSERT_TRUE(WorkUntil([&] { return log.Count("silent") == 1; }, 15));
    const auto silentAt = log.events.size();
    ASSERT_FALSE(WorkUntil([&] { return log.Count("silent") > 1; }, 6));
    EXPECT_EQ(log.events.size(), silentAt) << "nothing more came from a silent module";
    EXPECT_GE(log.frames.size(), 1u);
    ExpectWholeFrames();
    // Still open and working: a command reaches the silent module.
    ASSERT_TRUE(session.Command(*CModuleOutput::Relay(2), 1));
    const std::string expected = kConnectLines + "$LU,REL,2,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

// A module that falls silent and speaks again on the same port: online again with its
// next frame, and said so once.
TEST_F(Session, SilenceEndsWithTheNextFrame) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    ASSERT_TRUE(WorkUntil([&] { return session.Online(); }, 5));
    const auto hush = [&] {
        return test_platform::Run("/bin/kill", {"-USR1", std::to_string(module.Pid())}) == 0;
    };
    ASSERT_TRUE(hush());
    ASSERT_TRUE(WorkUntil([&] { return log.Count("silent") == 1; }, 15));
    EXPECT_FALSE(session.Online());
    const std::size_t before = log.frames.size();
    ASSERT_TRUE(hush());
    ASSERT_TRUE(WorkUntil([&] { return log.frames.size() >= before + 5; }, 10));
    EXPECT_TRUE(session.Online());
    EXPECT_EQ(log.Count("speaking"), 1u);
    EXPECT_EQ(log.Count("silent"), 1u);
    ExpectWholeFrames();
}

// A value an output does not take queues nothing; the others go out in turn, each
// once the line has carried the one before, and what was written is known.
TEST_F(Session, CommandsAreCheckedAndWrittenInTurn) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    const CModuleOutput& pwm = CModuleOutput::Pwm();
    EXPECT_FALSE(session.Command(pwm, 101));
    EXPECT_FALSE(session.Command(pwm, -1));
    EXPECT_EQ(session.Written(pwm), -1);
    EXPECT_TRUE(session.Command(*CModuleOutput::Relay(4), 1));
    EXPECT_EQ(session.Written(*CModuleOutput::Relay(4)), 1) << "a free line writes at once";
    EXPECT_TRUE(session.Command(pwm, 100));
    EXPECT_TRUE(session.Pending(pwm)) << "the relay's line is still on the wire";
    // Written in the order they came, whatever their outputs.
    EXPECT_TRUE(session.Command(*CModuleOutput::Relay(2), 1));
    EXPECT_TRUE(session.Command(*CModuleOutput::Relay(1), 1));
    // A value that replaces a waiting one keeps its place: the PWM still goes second.
    EXPECT_TRUE(session.Command(pwm, 50));
    ASSERT_TRUE(WorkUntil([&] { return session.Written(*CModuleOutput::Relay(1)) == 1; }, 2));
    const std::string expected =
        kConnectLines + "$LU,REL,4,1\r\n$LU,PWM,50\r\n$LU,REL,2,1\r\n$LU,REL,1,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    EXPECT_EQ(log.Count("written relay4 1"), 1u);
    EXPECT_EQ(log.Count("written pwm 50"), 1u);
    EXPECT_EQ(log.Count("written pwm 100"), 0u);
}

// Each row of the outputs table has a slot of its own: writing one leaves every other
// unknown, and the module gets that row's command.
TEST_F(Session, EveryOutputOfTheTableHasItsSlot) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    std::string expected = kConnectLines;
    for (const CModuleOutput& output : CModuleOutput::All()) {
        ASSERT_TRUE(session.Command(output, output.high)) << output.name;
        ASSERT_TRUE(WorkUntil([&] { return session.Written(output) == output.high; }, 2))
            << output.name;
        for (const CModuleOutput& other : CModuleOutput::All()) {
            if (other.Index() > output.Index()) {
                EXPECT_EQ(session.Written(other), -1) << other.name << " after " << output.name;
            }
        }
        expected += output.Command(output.high);
    }
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

// A module that never names itself is asked again once a second, not at every turn.
TEST_F(Session, IdentityIsAskedOnceASecond) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--silent"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    const auto start = std::chrono::steady_clock::now();
    WaitAndWorkUntil([] { return false; }, 3);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string received = module.Received();
    std::size_t asked = 0;
    for (std::size_t at = received.find("$LU,INF"); at != std::string::npos;
         at = received.find("$LU,INF", at + 1)) {
        ++asked;
    }
    // Three around the start of the stream, then one a second.
    EXPECT_GE(asked, 3u) << Escaped(received);
    EXPECT_LE(asked, 3u + static_cast<std::size_t>(seconds / CModuleSession::kIdentityRetryS) + 1)
        << Escaped(received.substr(0, 200));
}

// A burst faster than the line: the latest value waits in its output's one slot, so
// the burst ends in its last value within a second and is said once, merged.
TEST_F(Session, BurstIsMergedIntoItsLastValue) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    const CModuleOutput& relay = *CModuleOutput::Relay(1);
    const int kBurst = 2000;
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(session.Command(relay, (i + 1) % 2));  // ends with 0
        if (i % 100 == 0) {
            session.Work(false);
        }
    }
    EXPECT_TRUE(session.Pending(relay));
    ASSERT_TRUE(
        WorkUntil([&] { return !session.Pending(relay) && log.Count("written relay1 0") > 0; }, 1));
    ASSERT_TRUE(WorkUntil(
        [&] {
            for (const auto& e : log.events) {
                if (e.rfind("merged relay1 ", 0) == 0) {
                    return true;
                }
            }
            return false;
        },
        1));
    long written = 0;
    long merged = 0;
    for (const auto& e : log.events) {
        written += e.rfind("written relay1 ", 0) == 0 ? 1 : 0;
        if (e.rfind("merged relay1 ", 0) == 0) {
            merged += std::stol(e.substr(14));
        }
    }
    EXPECT_EQ(written + merged, kBurst) << "each command was written or merged, once";
    EXPECT_LT(written, 100) << "no faster than the line";
    std::size_t said = 0;
    for (const auto& e : log.events) {
        said += e.rfind("merged relay1 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(said, 1u) << "said once, at its end";
    EXPECT_EQ(session.Written(relay), 0);
    const std::string received = module.WaitReceived("$LU,REL,1,0\r\n");
    EXPECT_EQ(received.substr(received.size() - 13), "$LU,REL,1,0\r\n") << Escaped(received);
}

// A program that waits for its ports, and works a session only when its port has
// bytes or the session has work due, misses nothing: frames, commands that wait for
// the line, the end of a burst, the silence check.
TEST_F(Session, WaitingForThePortMissesNothingDue) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--silent-after", "20"}));
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    ASSERT_TRUE(WaitAndWorkUntil([&] { return log.frames.size() >= 3; }, 10));
    ExpectWholeFrames();
    const CModuleOutput& relay = *CModuleOutput::Relay(3);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(session.Command(relay, (i + 1) % 2));  // ends with 0
    }
    ASSERT_TRUE(WaitAndWorkUntil([&] { return log.Count("merged relay3 48") == 1; }, 2))
        << "the last written, then the burst said to be over";
    EXPECT_EQ(session.Written(relay), 0);
    ASSERT_TRUE(WaitAndWorkUntil([&] { return log.Count("silent") == 1; }, 10));
    EXPECT_EQ(log.Count("lost"), 0u);
}

// After the port is lost and opened again, nothing known before holds: no frame and
// no output's value until the module sends and is sent them anew.
TEST_F(Session, ReopenForgetsFramesAndOutputs) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--vanish-after", "3"}));
    session.ReopenAfterLoss(true);
    CFailure failure;
    ASSERT_EQ((failure = session.Open()).detail, "") << failure.detail;
    session.Connect();
    EXPECT_EQ(session.LatestFrame(), nullptr);
    EXPECT_FALSE(session.Online());
    ASSERT_TRUE(session.Command(*CModuleOutput::Relay(3), 1));
    ASSERT_TRUE(WorkUntil([&] { return session.LatestFrame() != nullptr; }));
    EXPECT_TRUE(session.Online());
    EXPECT_FLOAT_EQ(session.LatestFrame()->temperature[0], 21.5f);
    ASSERT_TRUE(WorkUntil([&] { return log.Count("lost") == 1; }));
    EXPECT_FALSE(session.Online());
    EXPECT_EQ(session.LatestFrame(), nullptr);
    EXPECT_EQ(session.Written(*CModuleOutput::Relay(3)), -1);
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "100"}));
    ASSERT_TRUE(WorkUntil([&] { return log.Count("reopened") == 1; }));
    EXPECT_EQ(session.LatestFrame(), nullptr);
    EXPECT_EQ(session.Written(*CModuleOutput::Relay(3)), -1);
    ASSERT_TRUE(WorkUntil([&] { return session.Online(); }));
}

// What a front-end says of a merged burst: a count a person reads at a glance, in the
// singular for one.
TEST(ModuleSession, MergedTextCountsInWords) {
    const struct {
        long count;
        bool pwm;
        const char* text;
    } rows[] = {
        {1, false, "1 command for relay 2 merged; sent the last"},
        {2, false, "2 commands for relay 2 merged; sent the last"},
        {1999, false, "1,999 commands for relay 2 merged; sent the last"},
        {1234567, true, "1,234,567 commands for the PWM merged; sent the last"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CModuleSession::MergedText(
                      row.pwm ? CModuleOutput::Pwm() : *CModuleOutput::Relay(2), row.count),
                  row.text);
    }
}

}  // namespace
