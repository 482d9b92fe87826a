#include "control/module_controller.h"

#include <string>

#include "config/port_setting.h"
#include "control/module_view.h"
#include "serial/com_port.h"

CModuleController::CModuleController(CPortSetting& store, IModuleView& window)
    : link(window), setting(store), view(window) {}

void CModuleController::Connect(int portNumber) {
    if (!CComPort::Valid(portNumber)) {
        view.ShowMessage("Incorrect Port number", "Warning", EMessageIcon::Warning);
        return;
    }
    if (!link.Open(portNumber)) {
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
    view.SetCaption(CComPort::Label(portNumber) + " :: Connected");
    link.Connect([this] { view.StartPollTimer(); });
}

void CModuleController::Disconnect() {
    link.Close();
    view.StopPollTimer();
    ResetAll();
    view.RepaintIndicators();
    // The leading blank is on purpose: the caption that says "not connected" has
    // always been " Nimla", apart from the template's "Nimla" shown at start.
    view.SetCaption(" Nimla");
    view.SetConnectedLook(false);
}

void CModuleController::Tick() {
    link.Poll();
}

void CModuleController::SetRelay(int number, bool on) {
    link.SetRelay(number, on);
}

void CModuleController::SetPwm(int position) {
    link.SetPwm(position);
}

void CModuleController::ResetAll() {
    link.ResetAll();
}
