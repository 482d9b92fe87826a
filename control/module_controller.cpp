#include "control/module_controller.h"

#include <filesystem>
#include <string>

#include "config/port_setting.h"
#include "control/module_view.h"
#include "control/port_target.h"
#include "protocol/iso_time.h"
#include "protocol/com_port.h"

CModuleController::CModuleController(CPortSetting& store, IModuleView& window)
    : setting(store), view(window) {}

void CModuleController::Connect(int portNumber) {
    if (!CComPort::Valid(portNumber)) {
        view.ShowMessage("Incorrect Port number", "Warning", EMessageIcon::Warning);
        return;
    }
    if (const CFailure failure = CPortTarget::Com(portNumber).Open(link); failure.Failed()) {
        // Under the window's own words, the reason nimla-cli gives for the same port.
        view.ShowMessage("Can't open port\n\n" + failure.detail, "Warning", EMessageIcon::Warning);
        return;
    }
    view.SetConnectedLook(true);
    ResetAll();
    // The reset cleared the input states: show that at once, not at the next repaint.
    view.RepaintIndicators();
    if (setting.Save(portNumber).Failed()) {
        view.ShowMessage("Can't connect to Regestry", "", EMessageIcon::Error);
    }
    connectedPort = portNumber;
    framesShown = 0;
    view.SetCaption(ConnectedCaption());
    link.Connect([this] { view.StartPollTimer(); });
}

void CModuleController::Disconnect() {
    StopRecording();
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
    for (EReceived news = link.Next(); news != EReceived::Nothing; news = link.Next()) {
        if (news == EReceived::Frame) {
            OnFrameEnded(link.Frame());
        } else if (news == EReceived::Inputs) {
            view.RepaintIndicators();
        }
    }
    if (recorder && recorder->Failure().Failed()) {
        // Said only now, after the poll: the box's own message loop runs the timer, and
        // a tick inside the poll would feed the parser from within itself.
        const std::string text =
            "Recording stopped: cannot write " + recordingPath + ": " + recorder->Failure().detail;
        StopRecording();
        view.ShowMessage(text, "Record readings", EMessageIcon::Error);
    }
}

bool CModuleController::StartRecording(const std::string& path) {
    if (!link.IsOpen() || recorder) {
        return false;
    }
    if (const CFailure failure = logFile.Open(path, true); failure.Failed()) {
        view.ShowMessage(failure.detail, "Record readings", EMessageIcon::Warning);
        return false;
    }
    recordingPath = path;
    recorder.emplace(CFrameWriter::EFormat::Csv, logFile.Stream(), 0, &HostNowMs);
    view.SetCaption(ConnectedCaption());
    return true;
}

void CModuleController::StopRecording() {
    if (!recorder) {
        return;
    }
    recorder.reset();
    logFile = CLogFile();
    recordingPath.clear();
    view.SetCaption(ConnectedCaption());
}

void CModuleController::OnFrameEnded(const CTelemetryRecord& frame) {
    ++framesShown;
    // The first frame after the connect lacks its start: the window shows it, as it
    // always has, but it is no row of a recording.
    if (recorder && framesShown > 1) {
        recorder->Write(frame);
    }
    view.ShowReadings(frame);
}

std::string CModuleController::ConnectedCaption() const {
    std::string caption = CComPort::Label(connectedPort) + " :: Connected";
    if (recorder) {
        caption += " :: recording " + std::filesystem::path(recordingPath).filename().string();
    }
    return caption;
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
