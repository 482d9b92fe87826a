#pragma once

#include <windows.h>

#include <iterator>
#include <string>

#include "control/module_controller.h"
#include "control/module_view.h"
#include "config/port_setting.h"
#include "protocol/module_output.h"
#include "protocol/reading_field.h"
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
    // The reading fields, a part of DoDataExchange that a frame does alone.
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
    static_assert(IDC_RELAY4_OFF - IDC_RELAY1_ON + 1 == kRelayButtonCount);
    static_assert(IDC_INPUT5 - IDC_INPUT1 + 1 == CTelemetryRecord::kInputCount);

    // The fields that show readings: each its control and its row of the readings
    // table, whose text it shows. A field for a new reading is a line here.
    struct CReadingControl {
        int id;
        const char* reading;
    };
    static constexpr CReadingControl kReadingControls[] = {
        {IDC_TEMPERATURE1, "temp1"}, {IDC_TEMPERATURE2, "temp2"}, {IDC_ADC1, "adc1"},
        {IDC_ADC2, "adc2"},          {IDC_IMPULSES, "impulses"},  {IDC_TIME, "module_time"},
    };
    static constexpr int kReadingFieldCount = static_cast<int>(std::size(kReadingControls));

    HICON m_hIcon;

    CEdit portEdit;
    CButton connectButton;
    CButton relayButtons[kRelayButtonCount];
    CSliderCtrl pwmSlider;
    CStatic indicators[CTelemetryRecord::kInputCount];
    CEdit readingEdits[kReadingFieldCount];  // as kReadingControls
    CButton disconnectButton;
    CButton infoButton;

    int comPort = 0;
    int pwmPosition = 0;
    bool pwmMoved = false;  // the slider has moved since the duty was last sent
    // As kReadingControls: the rows, looked up once, and the texts they show.
    const CReadingField* shownFields[kReadingFieldCount] = {};
    std::string readingTexts[kReadingFieldCount];
    std::string pwmText;

    CBrush onBrush;
    CBrush offBrush;

    CPortSetting setting;
    CModuleController controller;
};
