#include "control/module_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "control/port_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait with nothing to do: the ports, the sockets and the timers end it
// sooner.
constexpr double kIdleS = 1.0;

}  // namespace

// One session's events, to every listener of the module in turn.
class CModuleHost::CFanOut : public IModuleSessionEvents {
public:
    std::vector<IModuleSessionEvents*> listeners;

    void OnReopened() override {
        Each([](IModuleSessionEvents& l) { l.OnReopened(); });
    }
    void OnBack() override {
        Each([](IModuleSessionEvents& l) { l.OnBack(); });
    }
    void OnFrame(const CTelemetryRecord& frame) override {
        Each([&](IModuleSessionEvents& l) { l.OnFrame(frame); });
    }
    void OnIdentity(const CModuleIdentity& identity) override {
        Each([&](IModuleSessionEvents& l) { l.OnIdentity(identity); });
    }
    void OnSilent() override {
        Each([](IModuleSessionEvents& l) { l.OnSilent(); });
    }
    void OnSpeaking() override {
        Each([](IModuleSessionEvents& l) { l.OnSpeaking(); });
    }
    void OnLost() override {
        Each([](IModuleSessionEvents& l) { l.OnLost(); });
    }
    void OnWritten(const CModuleOutput& output, int value) override {
        Each([&](IModuleSessionEvents& l) { l.OnWritten(output, value); });
    }
    void OnMerged(const CModuleOutput& output, long count) override {
        Each([&](IModuleSessionEvents& l) { l.OnMerged(output, count); });
    }

private:
    template <typename Call>
    void Each(Call call) {
        for (IModuleSessionEvents* listener : listeners) {
            call(*listener);
        }
    }
};

CModuleHost::CModuleHost(CSettings s, std::function<void(const std::string&)> sayLine,
                         std::function<bool()> stop)
    : settings(std::move(s)), say(std::move(sayLine)), stopRequested(std::move(stop)) {
    for (const CPortTarget& port : settings.ports) {
        fanOuts.push_back(std::make_unique<CFanOut>());
        sessions.push_back(std::make_unique<CModuleSession>(port, *fanOuts.back()));
        sessions.back()->ReopenAfterLoss(true);
    }
}

CModuleHost::~CModuleHost() = default;

void CModuleHost::Listen(std::size_t module, IModuleSessionEvents& events) {
    fanOuts[module]->listeners.push_back(&events);
}

void CModuleHost::Add(IModuleFrontEnd& frontEnd) {
    frontEnds.push_back(&frontEnd);
}

void CModuleHost::Open(const std::function<std::string(std::size_t)>& meanwhile) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (const CFailure failure = sessions[i]->Open(); !failure.Failed()) {
            sessions[i]->Connect();
        } else {
            say(failure.detail + (meanwhile ? meanwhile(i) : std::string()) + "; trying it again " +
                CModuleSession::ReopenEvery());
        }
    }
}

void CModuleHost::Run() {
    const auto start = Clock::now();
    const auto elapsedS = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    CPortWait wait;
    CPortWait::CReady ready;
    std::vector<const CSerialPort*> ports;
    std::vector<CPortWait::CSocket> sockets;
    bool first = true;
    while (!stopRequested() && !(settings.seconds > 0 && elapsedS() >= settings.seconds)) {
        // Only the sessions whose port has bytes or whose timer is due: an idle port
        // costs no read at every turn.
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (first || (i < ready.ports.size() && ready.ports[i]) || sessions[i]->DueInS() <= 0) {
                sessions[i]->Work(false);
            }
        }
        first = false;
        for (IModuleFrontEnd* frontEnd : frontEnds) {
            frontEnd->Serve(ready);
        }
        // A stop asked for while serving is not held up by the wait.
        if (stopRequested()) {
            break;
        }
        // One wait for every port and socket: a frame is known, and a request answered,
        // as it arrives.
        double due = kIdleS;
        ports.clear();
        for (const auto& session : sessions) {
            ports.push_back(&session->Serial());
            due = std::min(due, session->DueInS());
        }
        sockets.clear();
        for (const IModuleFrontEnd* frontEnd : frontEnds) {
            frontEnd->AddSockets(&sockets);
            frontEnd->AddPorts(&ports);
            due = std::min(due, frontEnd->DueInS());
        }
        if (settings.seconds > 0) {
            due = std::min(due, settings.seconds - elapsedS());
        }
        // Rounded up: a wait that ends just before a timer is due would only turn idly.
        wait.Wait(ports, sockets,
                  std::chrono::milliseconds(
                      static_cast<long long>(std::ceil(std::max(0.0, due) * 1000.0))),
                  &ready);
    }
    for (IModuleFrontEnd* frontEnd : frontEnds) {
        frontEnd->OnStop();
    }
    for (auto& session : sessions) {
        session->Close();
    }
}
