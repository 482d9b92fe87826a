#pragma once

#include <string>

class CTelemetryRecord;

enum class EMessageIcon { Warning, Error, Information };

// What the controller needs of the main window. Every call comes on the thread that
// calls the controller; none may call back into the controller.
class IModuleView {
public:
    virtual ~IModuleView() = default;

    // A frame finished; `frame` holds it until the call returns.
    virtual void ShowReadings(const CTelemetryRecord& frame) = 0;
    // The input states changed (the controller's Record() holds them): paint them.
    virtual void RepaintIndicators() = 0;

    // Connected: readings, relays, slider, Disconnect and info enabled; disconnected:
    // only Connect and the port field.
    virtual void SetConnectedLook(bool connected) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    // A modal box with an OK button; returns when the operator has closed it.
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             EMessageIcon icon) = 0;
    // Starts (or restarts) the poll timer, which calls CModuleController::Tick about
    // every kPollIntervalMs.
    virtual void StartPollTimer() = 0;
    virtual void StopPollTimer() = 0;
};
