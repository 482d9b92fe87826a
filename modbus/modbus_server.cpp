#include "modbus/modbus_server.h"

#include <chrono>
#include <memory>
#include <utility>

#include "control/module_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the gateway waits on its sockets between turns of the ports: requests are
// answered as they come; a frame is known within this of its closing line.
constexpr auto kTurn = std::chrono::milliseconds(20);

// What happens to a module's port, said on the console.
class CUnitEvents : public IModuleSessionEvents {
public:
    CUnitEvents(int unitId, std::function<void(const std::string&)>& sayLine)
        : unit(unitId), say(sayLine) {}

    void OnFrame(const CTelemetryRecord&) override {}
    void OnSilent() override {
        say(Label() + ": no frame for 5 s; answering 0x0B until it speaks");
    }
    void OnSpeaking() override { say(Label() + " speaks again"); }
    void OnLost() override { say("lost " + Label() + "; opening it again every second"); }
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
                " answers 0x0B until it opens; trying it again every second");
        }
    }
    const auto start = Clock::now();
    while (!stopRequested() &&
           !(settings.seconds > 0 &&
             std::chrono::duration<double>(Clock::now() - start).count() >= settings.seconds)) {
        for (auto& session : sessions) {
            session->Work(false);
        }
        gateway.Serve(kTurn);
    }
    gateway.Close();
    for (auto& session : sessions) {
        session->Close();
    }
    return true;
}
