#include "modbus/modbus_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "control/module_session.h"
#include "control/port_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait with nothing to do: the ports, the sockets and the sessions' own
// timers end it sooner.
constexpr double kIdleS = 1.0;

// What happens to a module's port, said on the console.
class CUnitEvents : public IModuleSessionEvents {
public:
    CUnitEvents(int unitId, std::function<void(const std::string&)>& sayLine)
        : unit(unitId), say(sayLine) {}

    void OnFrame(const CTelemetryRecord&) override {}
    void OnSilent() override {
        say(Label() + ": no frame for " + CModuleSession::SilenceFor() +
            "; answering 0x0B until it speaks");
    }
    void OnSpeaking() override { say(Label() + " speaks again"); }
    void OnLost() override {
        say("lost " + Label() + "; opening it again " + CModuleSession::ReopenEvery());
    }
    void OnReopened() override { say(Label() + " is open again"); }
    void OnMerged(const CModuleOutput& output, long count) override {
        say(Label() + ": " + CModuleSession::MergedText(output, count));
    }

    CModuleSession* session = nullptr;

private:
    std::string Label() const {
        return "unit " + std::to_string(unit) + " (" + session->Port().Label() + ")";
    }

    int unit;
    std::function<void(const std::string&)>& say;
};

}  // namespace

std::vector<int> ModbusUnits(const std::vector<int>& given, std::size_t ports) {
    if (!given.empty()) {
        return given;
    }
    std::vector<int> units;
    for (std::size_t i = 0; i < ports; ++i) {
        units.push_back(static_cast<int>(i) + 1);
    }
    return units;
}

CModbusServer::CModbusServer(CSettings s, std::function<void(const std::string&)> sayLine,
                             std::function<bool()> stop)
    : settings(std::move(s)), say(std::move(sayLine)), stopRequested(std::move(stop)) {}

bool CModbusServer::Run() {
    const std::vector<int> ids = ModbusUnits(settings.units, settings.ports.size());
    std::vector<std::unique_ptr<CUnitEvents>> events;
    std::vector<std::unique_ptr<CModuleSession>> sessions;
    std::vector<CModbusGateway::CUnit> units;
    for (std::size_t i = 0; i < settings.ports.size(); ++i) {
        events.push_back(std::make_unique<CUnitEvents>(ids[i], say));
        sessions.push_back(std::make_unique<CModuleSession>(settings.ports[i], *events.back()));
        events.back()->session = sessions.back().get();
        sessions.back()->ReopenAfterLoss(true);
        units.push_back({ids[i], sessions.back().get()});
    }
    CModbusGateway gateway(settings.gateway, units, say);
    std::string error;
    if (!gateway.Listen(&error)) {
        say(error);
        return false;
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        CFailure failure;
        if (sessions[i]->Open(&failure)) {
            sessions[i]->Connect();
        } else {
            say(failure.detail + "; unit " + std::to_string(ids[i]) +
                " answers 0x0B until it opens; trying it again " + CModuleSession::ReopenEvery());
        }
    }
    const auto start = Clock::now();
    const auto elapsedS = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<bool> ready;
    std::vector<const CSerialPort*> ports;
    while (!stopRequested() && !(settings.seconds > 0 && elapsedS() >= settings.seconds)) {
        // Only the sessions whose port has bytes or whose timer is due: an idle port
        // costs no read at every turn.
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (ready.empty() || (i < ready.size() && ready[i]) || sessions[i]->DueInS() <= 0) {
                sessions[i]->Work(false);
            }
        }
        gateway.Serve(std::chrono::milliseconds(0));
        // One wait for every port and socket: a frame is known, and a request answered,
        // as it arrives.
        double due = kIdleS;
        ports.clear();
        for (const auto& session : sessions) {
            ports.push_back(&session->Serial());
            due = std::min(due, session->DueInS());
        }
        if (settings.seconds > 0) {
            due = std::min(due, settings.seconds - elapsedS());
        }
        // Rounded up: a wait that ends just before a timer is due would only turn idly.
        port_wait::WaitForAny(ports, gateway.Sockets(),
                              std::chrono::milliseconds(
                                  static_cast<long long>(std::ceil(std::max(0.0, due) * 1000.0))),
                              &ready);
    }
    gateway.Close();
    for (auto& session : sessions) {
        session->Close();
    }
    return true;
}
