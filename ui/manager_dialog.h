#pragma once

#include <windows.h>

#include <string>

#include "control/module_controller.h"
#include "control/module_view.h"
#include "config/port_setting.h"
#include "protocol/module_output.h"
#include "res/resource.h"
#include "ui/framework/brush.h"
#include "ui/framework/button.h"
#include "ui/framework/dialog.h"
#include "ui/framework/edit.h"
#include "ui/framework/slider_ctrl.h"
#include "ui/framework/static_ctrl.h"

// The main window (template 102): the operator's whole view of the module. It owns
// the port setting store and the controller, and is the controller's view.
class CManagerDialog : public CDialog, public IModuleView {
public:
    static constexpr COLORREF kOnColour = RGB(141, 198, 63);
    static constexpr COLORREF kOffColour = RGB(127, 127, 127);

    explicit CManagerDialog(CWnd* parent = nullptr);

    // IModuleView
    void ShowReadings(const CTelemetryRecord& record) override;
    void RepaintIndicators() override;
    void SetConnectedLook(bool connected) override;
    void SetCaption(const std::string& text) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     EMessageIcon icon) override;
    void StartPollTimer() override;
    void StopPollTimer() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    // The six reading fields, a part of DoDataExchange that a frame does alone.
    void ExchangeReadings(CDataExchange* dx);
    void OnSysCommand(UINT id);
    // "Record readings to CSV..." or, while recording, "Stop recording".
    void OnRecord();
    // The Save As dialog; false on Cancel.
    bool ChooseRecordingFile(std::string* path);
    // The system menu's record item: its text, and enabled only while connected.
    void UpdateRecordItem();
    void OnPaint();
    void PaintIndicators();
    void OnCommand(int id);
    void OnPwmReleased();

    // The control arrays below are attached by id from their first control on.
    static constexpr int kRelayButtonCount = 2 * CModuleOutput::kRelayCount;  // on and off
    static constexpr int kReadingFieldCount = 6;  // temperatures, ADCs, impulses, time
    static_assert(IDC_RELAY4_OFF - IDC_RELAY1_ON + 1 == kRelayButtonCount);
    static_assert(IDC_INPUT5 - IDC_INPUT1 + 1 == CTelemetryRecord::kInputCount);
    static_assert(IDC_TIME - IDC_TEMPERATURE1 + 1 == kReadingFieldCount);

    HICON m_hIcon;

    CEdit portEdit;
    CButton connectButton;
    CButton relayButtons[kRelayButtonCount];
    CSliderCtrl pwmSlider;
    CStatic indicators[CTelemetryRecord::kInputCount];
    CEdit readingEdits[kReadingFieldCount];  // IDC_TEMPERATURE1 to IDC_TIME
    CButton disconnectButton;
    CButton infoButton;

    int comPort = 0;
    int pwmPosition = 0;
    bool pwmMoved = false;  // the slider has moved since the duty was last sent
    std::string adc1Text, adc2Text;
    std::string impulsesText;
    std::string timeText;
    std::string temperature1Text, temperature2Text;
    std::string pwmText;

    CBrush onBrush;
    CBrush offBrush;

    CPortSetting setting;
    CModuleController controller;
};
