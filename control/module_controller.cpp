#include "control/module_controller.h"

#include <string>

#include "control/module_view.h"
#include "control/port_setting.h"
#include "protocol/module_commands.h"

CModuleController::CModuleController(CPortSetting& store, IModuleView& window)
    : parser(record, identity, window), assembler(parser), setting(store), view(window) {}

void CModuleController::Connect(int portNumber) {
    if (portNumber < CPortSetting::kFirstPort || portNumber > CPortSetting::kLastPort) {
        view.ShowMessage("Incorrect Port number", "Warning", EMessageIcon::Warning);
        return;
    }
    if (!port.Open(portNumber, kBaudRate)) {
        view.ShowMessage("Can't open port", "Warning", EMessageIcon::Warning);
        return;
    }
    view.SetConnectedLook(true);
    ResetAll();
    // The reset cleared the input states: show that at once, not at the next repaint.
    view.RepaintIndicators();
    if (!setting.Save(portNumber)) {
        view.ShowMessage("Can't connect to Regestry", "", EMessageIcon::Error);
    }
    view.SetCaption("COM" + std::to_string(portNumber) + " :: Connected");
    // The identity is asked for three times, around the start of the data stream, and
    // no answer is awaited: a module still waking up may miss a request, and whichever
    // answer comes, the ticks take it.
    port.Write(CModuleCommands::InfoRequest().c_str());
    view.StartPollTimer();
    port.Write(CModuleCommands::InfoRequest().c_str());
    port.Write(CModuleCommands::DataStreamOn().c_str());
    port.Write(CModuleCommands::InfoRequest().c_str());
}

void CModuleController::Disconnect() {
    port.Close();
    view.StopPollTimer();
    ResetAll();
    view.RepaintIndicators();
    // The leading blank is on purpose: the caption that says "not connected" has
    // always been " Nimla", apart from the template's "Nimla" shown at start.
    view.SetCaption(" Nimla");
    view.SetConnectedLook(false);
}

void CModuleController::Tick() {
    unsigned char buffer[kReadChunk];
    int n = port.Read(buffer, kReadChunk);
    for (int chunk = 1; n > 0; ++chunk) {
        assembler.Feed(buffer, n);
        if (chunk == kMaxChunksPerTick) {
            break;
        }
        n = port.ReadBuffered(buffer, kReadChunk);
    }
}

void CModuleController::SetRelay(int number, bool on) {
    port.Write(CModuleCommands::Relay(number, on ? 1 : 0).c_str());
}

void CModuleController::SetPwm(int position) {
    port.Write(CModuleCommands::Pwm(position).c_str());
}

void CModuleController::ResetAll() {
    record.Reset();
    identity.Reset();
    assembler.Reset();
}
