#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/module_session.h"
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

    CEventLog log;
    CModuleSession session{CPortTarget::Com(kSimulatorPort), log};
};

TEST_F(Session, NothingIsSentUntilItConnectsThenOnlyWholeFramesComeOut) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--serial", "SN42"}));
    std::string error;
    ASSERT_TRUE(session.Open(&error)) << error;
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
        std::string error;
        ASSERT_TRUE(session.Open(&error)) << error;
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

// Without reopening a lost port stays closed, and nothing more is written to it.
TEST_F(Session, LostPortStaysClosedWithoutReopening) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--vanish-after", "3"}));
    std::string error;
    ASSERT_TRUE(session.Open(&error)) << error;
    session.Connect();
    ASSERT_TRUE(WorkUntil([&] { return log.Count("lost") == 1; }));
    for (int i = 0; i < 30; ++i) {
        session.Work(false);
        test_platform::SleepMs(50);
    }
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(log.Count("reopened"), 0u);
    EXPECT_FALSE(session.SetRelay(1, true));
    EXPECT_EQ(log.Count("lost"), 1u);
    // Its user may open it again by hand.
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "100"}));
    ASSERT_TRUE(session.Open(&error)) << error;
    session.Connect();
    EXPECT_EQ(Escaped(again.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

// Silent for 5 s: said once, however long it lasts; the port stays open.
TEST_F(Session, SilenceIsSaidOnce) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--silent-after", "3"}));
    std::string error;
    ASSERT_TRUE(session.Open(&error)) << error;
    session.Connect();
    ASSERT_TRUE(WorkUntil([&] { return log.Count("silent") == 1; }, 15));
    const auto silentAt = log.events.size();
    ASSERT_FALSE(WorkUntil([&] { return log.Count("silent") > 1; }, 6));
    EXPECT_EQ(log.events.size(), silentAt) << "nothing more came from a silent module";
    EXPECT_GE(log.frames.size(), 1u);
    ExpectWholeFrames();
    // Still open and working: a command reaches the silent module.
    ASSERT_TRUE(session.SetRelay(2, true));
    const std::string expected = kConnectLines + "$LU,REL,2,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

// Commands for outputs the module does not have send nothing; the others their line.
TEST_F(Session, CommandsAreCheckedAgainstTheOutputs) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100"}));
    std::string error;
    ASSERT_TRUE(session.Open(&error)) << error;
    session.Connect();
    EXPECT_FALSE(session.SetRelay(0, true));
    EXPECT_FALSE(session.SetRelay(5, true));
    EXPECT_FALSE(session.SetPwm(101));
    EXPECT_TRUE(session.SetRelay(4, true));
    EXPECT_TRUE(session.SetPwm(100));
    const std::string expected = kConnectLines + "$LU,REL,4,1\r\n$LU,PWM,100\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

}  // namespace
