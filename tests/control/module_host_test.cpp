#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "control/module_host.h"
#include "protocol/module_identity.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A front-end with a timer of its own and no sockets, that notes what it is asked.
class CTimedFrontEnd : public IModuleFrontEnd {
public:
    CTimedFrontEnd(std::string frontEndName, std::vector<std::string>& sharedLog)
        : name(std::move(frontEndName)), log(sharedLog) {}

    void AddSockets(std::vector<CPortWait::CSocket>*) const override {}
    double DueInS() const override { return dueAt < 0 ? 3600.0 : dueAt - Since(start); }
    void Serve(const CPortWait::CReady&) override {
        ++served;
        if (dueAt >= 0 && Since(start) >= dueAt) {
            servedWhenDue = served;
            dueAt = -1;
        }
    }
    void OnStop() override { log.push_back(name + " stops"); }

    std::string name;
    std::vector<std::string>& log;
    Clock::time_point start = Clock::now();
    double dueAt = -1;  // seconds after start; -1 none
    int served = 0;
    int servedWhenDue = 0;  // the turn at which it was served due
};

// The host waits for a front-end's timer, and serves it then: a few turns, not one
// every millisecond until it is due.
TEST(ModuleHost, ServesAFrontEndWhenItIsDue) {
    std::vector<std::string> log;
    CTimedFrontEnd timed("timed", log);
    timed.dueAt = 0.3;
    CModuleHost host(
        {{}, 10}, [&](const std::string& line) { log.push_back(line); },
        [&] { return timed.servedWhenDue > 0; });
    host.Add(timed);
    host.Open(nullptr);
    const auto start = Clock::now();
    host.Run();
    // Woken for its timer: not at the host's own idle turn a second later.
    EXPECT_GE(Since(start), 0.29) << "served before it was due";
    EXPECT_LT(Since(start), 0.8) << "not woken for its timer";
    EXPECT_GT(timed.servedWhenDue, 0);
    EXPECT_LE(timed.servedWhenDue, 3) << "turned idly while it waited";
}

// Every front-end hears the stop, once, in the order they were added; the time limit
// stops the host as a stop request does.
TEST(ModuleHost, StopReachesEveryFrontEndInOrder) {
    std::vector<std::string> log;
    CTimedFrontEnd first("first", log);
    CTimedFrontEnd second("second", log);
    CModuleHost stopped(
        {{}, 0}, [&](const std::string& line) { log.push_back(line); },
        [&] { return second.served >= 2; });
    stopped.Add(first);
    stopped.Add(second);
    stopped.Open(nullptr);
    stopped.Run();
    EXPECT_EQ(log, (std::vector<std::string>{"first stops", "second stops"}));
    EXPECT_EQ(first.served, 2);

    log.clear();
    CModuleHost timedOut(
        {{}, 0.2}, [&](const std::string& line) { log.push_back(line); }, [] { return false; });
    timedOut.Add(first);
    timedOut.Open(nullptr);
    timedOut.Run();
    EXPECT_EQ(log, (std::vector<std::string>{"first stops"}));
}

// Notes a module's events under a listener's name, in one log shared by listeners.
class CNamedEvents : public IModuleSessionEvents {
public:
    CNamedEvents(std::string listenerName, std::vector<std::string>& sharedLog)
        : name(std::move(listenerName)), log(sharedLog) {}

    void OnFrame(const CTelemetryRecord&) override { log.push_back(name + " frame"); }
    void OnIdentity(const CModuleIdentity& identity) override {
        log.push_back(name + " identity " + identity.serialNumber);
    }

    std::string name;
    std::vector<std::string>& log;
};

// Each event of a module reaches every listener, in the order they were given; a port
// that does not open is said with what its front-end adds.
TEST(ModuleHost, EachEventReachesEveryListenerInOrder) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "100", "--serial", "HOST1"}));
    std::vector<std::string> said;
    std::vector<std::string> log;
    CModuleHost host(
        {{CPortTarget::Com(kSimulatorPort), CPortTarget::Com(kMissingPort)}, 10},
        [&](const std::string& line) { said.push_back(line); }, [&] { return log.size() >= 8; });
    CNamedEvents a("a", log);
    CNamedEvents b("b", log);
    host.Listen(0, a);
    host.Listen(0, b);
    host.Open([](std::size_t index) { return "; module " + std::to_string(index) + " waits"; });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("; module 1 waits; trying it again every second"), std::string::npos)
        << said[0];
    host.Run();
    ASSERT_GE(log.size(), 8u);
    EXPECT_NE(std::find(log.begin(), log.end(), "a identity HOST1"), log.end());
    for (std::size_t i = 0; i + 1 < log.size(); i += 2) {
        EXPECT_EQ(log[i].substr(0, 2), "a ") << i;
        EXPECT_EQ(log[i + 1], "b " + log[i].substr(2)) << i;
    }
}

}  // namespace
