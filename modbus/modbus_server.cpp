#include "modbus/modbus_server.h"

#include <memory>
#include <utility>
#include <vector>

#include "control/module_host.h"
#include "control/module_session.h"

namespace {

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
    CModuleHost host({settings.ports, settings.seconds}, say, stopRequested);
    std::vector<std::unique_ptr<CUnitEvents>> events;
    std::vector<CModbusGateway::CUnit> units;
    for (std::size_t i = 0; i < host.Count(); ++i) {
        events.push_back(std::make_unique<CUnitEvents>(ids[i], say));
        events.back()->session = &host.Session(i);
        host.Listen(i, *events.back());
        units.push_back({ids[i], &host.Session(i)});
    }
    CModbusGateway gateway(settings.gateway, units, say);
    if (const CFailure failure = gateway.Listen(); failure.Failed()) {
        say(failure.detail);
        return false;
    }
    host.Add(gateway);
    if (settings.beside) {
        if (const CFailure failure = settings.beside(host, gateway); failure.Failed()) {
            say(failure.detail);
            return false;
        }
    }
    host.Open([&ids](std::size_t i) {
        return "; unit " + std::to_string(ids[i]) + " answers 0x0B until it opens";
    });
    host.Run();
    return true;
}
