#include "ui/manager_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "protocol/reading_field.h"
#include "protocol/com_port.h"
#include "ui/about_dialog.h"
#include "ui/framework/library_function.h"
#include "ui/framework/paint_dc.h"
#include "ui/record_folder.h"

namespace {

std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string LoadText(UINT id) {
    char text[128] = {};
    ::LoadStringA(::GetModuleHandleA(nullptr), id, text, sizeof text);
    return text;
}

// nimla-COM7-20261216-102030.csv, in the operator's local time.
std::string DefaultRecordingName(int portNumber) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char name[64];
    std::snprintf(name, sizeof name, "nimla-%s-%04u%02u%02u-%02u%02u%02u.csv",
                  CComPort::Label(portNumber).c_str(), now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return name;
}

}  // namespace

CManagerDialog::CManagerDialog(CWnd* parent)
    : CDialog(IDD_MAIN, parent),
      m_hIcon(::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN))),
      controller(setting, *this) {
    for (int i = 0; i < kReadingFieldCount; ++i) {
        shownFields[i] = CReadingField::Named(kReadingControls[i].reading);
    }
}

void CManagerDialog::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_PORT, portEdit);
    DDX_Control(dx, IDC_CONNECT, connectButton);
    for (int i = 0; i < kRelayButtonCount; ++i) {
        DDX_Control(dx, IDC_RELAY1_ON + i, relayButtons[i]);
    }
    DDX_Control(dx, IDC_PWM_SLIDER, pwmSlider);
    for (int i = 0; i < CTelemetryRecord::kInputCount; ++i) {
        DDX_Control(dx, IDC_INPUT1 + i, indicators[i]);
    }
    for (int i = 0; i < kReadingFieldCount; ++i) {
        DDX_Control(dx, kReadingControls[i].id, readingEdits[i]);
    }
    DDX_Control(dx, IDC_DISCONNECT, disconnectButton);
    DDX_Control(dx, IDC_INFO, infoButton);

    ExchangeReadings(dx);
    DDX_Text(dx, IDC_PORT, comPort);
    DDX_Slider(dx, IDC_PWM_SLIDER, pwmPosition);
    DDX_Text(dx, IDC_PWM_TEXT, pwmText);
}

void CManagerDialog::ExchangeReadings(CDataExchange* dx) {
    for (int i = 0; i < kReadingFieldCount; ++i) {
        DDX_Text(dx, kReadingControls[i].id, readingTexts[i]);
    }
}

BOOL CManagerDialog::OnInitDialog() {
    CDialog::OnInitDialog();

    if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) {
        const std::string about = LoadText(IDS_ABOUT);
        if (!about.empty()) {
            ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(menu, MF_STRING, IDM_ABOUT, about.c_str());
            ::AppendMenuA(menu, MF_STRING | MF_GRAYED, IDM_RECORD, LoadText(IDS_RECORD).c_str());
        }
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    SetConnectedLook(false);
    controller.ResetAll();
    onBrush.Attach(::CreateSolidBrush(kOnColour));
    offBrush.Attach(::CreateSolidBrush(kOffColour));
    comPort = setting.Load();
    UpdateData(false);
    return TRUE;
}

bool CManagerDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUT || (wParam & 0xFFF0) == IDM_RECORD) {
                OnSysCommand(static_cast<UINT>(wParam & 0xFFF0));
                return true;
            }
            return false;
        case WM_INITMENUPOPUP:
            if (HIWORD(lParam) != 0) {
                UpdateRecordItem();
            }
            return false;
        case WM_PAINT:
            OnPaint();
            return true;
        case WM_QUERYDRAGICON:
            *result = reinterpret_cast<LRESULT>(m_hIcon);
            return true;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(LOWORD(wParam));
                return true;
            }
            return false;
        case WM_HSCROLL:
            // The trackbar ends a move with TB_ENDTRACK, at the release of a key as of the
            // mouse, so the keyboard alone can set the duty. A mouse release may bring
            // more than one TB_ENDTRACK: the duty is sent once for the move before them.
            if (reinterpret_cast<HWND>(lParam) == pwmSlider.m_hWnd) {
                if (LOWORD(wParam) != TB_ENDTRACK) {
                    pwmMoved = true;
                } else if (pwmMoved) {
                    pwmMoved = false;
                    OnPwmReleased();
                }
                *result = 0;
                return true;
            }
            return false;
        case WM_TIMER:
            controller.Tick();
            return false;  // and the default handling
        default:
            return false;
    }
}

void CManagerDialog::OnSysCommand(UINT id) {
    if (id == IDM_RECORD) {
        OnRecord();
        return;
    }
    CAboutDialog about(this);
    about.DoModal();
}

void CManagerDialog::OnRecord() {
    if (controller.Recording()) {
        controller.StopRecording();
        return;
    }
    std::string path;
    if (controller.Connected() && ChooseRecordingFile(&path)) {
        controller.StartRecording(path);
    }
}

bool CManagerDialog::ChooseRecordingFile(std::string* path) {
    char file[MAX_PATH] = {};
    const std::string name = DefaultRecordingName(comPort);
    name.copy(file, sizeof file - 1);
    const std::string folder = CRecordFolder::Load();
    OPENFILENAMEA choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = m_hWnd;
    choice.lpstrFilter = "CSV files (*.csv)\0*.csv\0";
    choice.lpstrFile = file;
    choice.nMaxFile = sizeof file;
    choice.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    choice.lpstrDefExt = "csv";
    // No overwrite prompt: a file that exists is never overwritten, a Nimla log only
    // gets rows appended. The program's current folder stays as it was.
    choice.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN |
                   OFN_NOCHANGEDIR;
    // The common dialogs are loaded when first asked for: most runs never record.
    static CLibraryFunction<decltype(::GetSaveFileNameA)> saveFileName("comdlg32.dll",
                                                                       "GetSaveFileNameA");
    const auto getSaveFileName = saveFileName.Get();
    if (getSaveFileName == nullptr) {
        ShowMessage("Cannot show the Save As dialog: comdlg32.dll is not there.", "Error",
                    EMessageIcon::Error);
        return false;
    }
    if (!getSaveFileName(&choice)) {
        return false;
    }
    *path = file;
    // The recording goes on when the folder cannot be remembered: the next choice only
    // starts in another folder.
    (void)CRecordFolder::SaveFolderOf(*path);
    return true;
}

void CManagerDialog::UpdateRecordItem() {
    const HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
    if (menu == nullptr) {
        return;
    }
    const bool recording = controller.Recording();
    const UINT state = controller.Connected() ? MF_ENABLED : MF_GRAYED;
    ::ModifyMenuA(menu, IDM_RECORD, MF_BYCOMMAND | MF_STRING | state, IDM_RECORD,
                  LoadText(recording ? IDS_STOP_RECORDING : IDS_RECORD).c_str());
}

void CManagerDialog::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(*this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
        const int iconWidth = ::GetSystemMetrics(SM_CXICON);
        const int iconHeight = ::GetSystemMetrics(SM_CYICON);
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        const int x = (client.right - client.left - iconWidth + 1) / 2;
        const int y = (client.bottom - client.top - iconHeight + 1) / 2;
        ::DrawIcon(dc.m_hDC, x, y, m_hIcon);
    } else {
        // The dialog itself draws nothing but its background; its controls paint
        // themselves.
        CPaintDC dc(*this);
    }
    PaintIndicators();
}

void CManagerDialog::PaintIndicators() {
    // Drawn on the dialog's own surface at the indicators' places: the dialog has no
    // WS_CLIPCHILDREN, so the statics do not clip it.
    HDC dc = ::GetDC(m_hWnd);
    const HGDIOBJ previous = ::SelectObject(dc, offBrush.GetSafeHandle());
    const CTelemetryRecord& record = controller.Record();
    for (int i = 0; i < CTelemetryRecord::kInputCount; ++i) {
        RECT place;
        ::GetWindowRect(indicators[i].m_hWnd, &place);
        ::SelectObject(dc,
                       record.inputs[i] == 1 ? onBrush.GetSafeHandle() : offBrush.GetSafeHandle());
        POINT topLeft{place.left, place.top};
        POINT bottomRight{place.right, place.bottom};
        ::ScreenToClient(m_hWnd, &topLeft);
        ::ScreenToClient(m_hWnd, &bottomRight);
        ::Rectangle(dc, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(m_hWnd, dc);
}

void CManagerDialog::OnCommand(int id) {
    switch (id) {
        case IDC_CONNECT:
            // A port field that holds no integer has been reported; connecting with an
            // older number would reach a port the operator did not ask for.
            if (UpdateData(true)) {
                controller.Connect(comPort);
            }
            break;
        case IDC_DISCONNECT:
            controller.Disconnect();
            break;
        case IDC_INFO:
            ShowMessage(controller.Identity().InfoText(), "Info", EMessageIcon::Information);
            break;
        default:
            if (id >= IDC_RELAY1_ON && id <= IDC_RELAY4_OFF) {
                const int offset = id - IDC_RELAY1_ON;
                controller.SetRelay(offset / 2 + 1, offset % 2 == 0);
            }
            break;
    }
}

void CManagerDialog::OnPwmReleased() {
    // The slider and its label only: the port field may hold what the operator is
    // typing, and the readings are the frame's.
    CDataExchange read(*this, true);
    DDX_Slider(&read, IDC_PWM_SLIDER, pwmPosition);
    pwmText = Format("%d%%", pwmPosition);
    CDataExchange show(*this, false);
    DDX_Text(&show, IDC_PWM_TEXT, pwmText);
    controller.SetPwm(pwmPosition);
}

void CManagerDialog::ShowReadings(const CTelemetryRecord& record) {
    // The input lines are the window's squares, painted apart.
    for (int i = 0; i < kReadingFieldCount; ++i) {
        readingTexts[i] = shownFields[i] != nullptr ? shownFields[i]->Text(record) : "";
    }
    // The reading fields only: the whole exchange would also put the last duty sent
    // back into the slider, under the hand of an operator who is moving it.
    CDataExchange dx(*this, false);
    ExchangeReadings(&dx);
}

void CManagerDialog::RepaintIndicators() {
    Invalidate(true);
}

void CManagerDialog::SetConnectedLook(bool connected) {
    std::vector<const CWnd*> whileConnected;
    for (const auto& edit : readingEdits) {
        whileConnected.push_back(&edit);
    }
    for (const auto& button : relayButtons) {
        whileConnected.push_back(&button);
    }
    whileConnected.insert(whileConnected.end(), {&pwmSlider, &disconnectButton, &infoButton});
    const std::vector<const CWnd*> whileDisconnected = {&connectButton, &portEdit};
    const auto& enabling = connected ? whileConnected : whileDisconnected;
    const auto& disabling = connected ? whileDisconnected : whileConnected;

    for (const CWnd* control : enabling) {
        control->EnableWindow(true);
    }
    // Windows leaves no control with the focus when the focused one is disabled, and
    // the keyboard then reaches nobody: hand the focus on first, as at start.
    const HWND focus = ::GetFocus();
    for (const CWnd* control : disabling) {
        if (control->m_hWnd == focus && focus != nullptr) {
            GotoDlgCtrl(connected ? static_cast<const CWnd&>(disconnectButton) : portEdit);
            break;
        }
    }
    for (const CWnd* control : disabling) {
        control->EnableWindow(false);
    }
}

void CManagerDialog::SetCaption(const std::string& text) {
    SetWindowText(text);
    // A recording starts and ends with a caption of its own.
    UpdateRecordItem();
}

void CManagerDialog::ShowMessage(const std::string& text, const std::string& caption,
                                 EMessageIcon icon) {
    UINT style = MB_OK;
    switch (icon) {
        case EMessageIcon::Warning:
            style |= MB_ICONWARNING;
            break;
        case EMessageIcon::Error:
            style |= MB_ICONERROR;
            break;
        case EMessageIcon::Information:
            style |= MB_ICONINFORMATION;
            break;
    }
    MessageBox(text, caption, style);
}

void CManagerDialog::StartPollTimer() {
    SetTimer(CModuleController::kPollTimerId, CModuleController::kPollIntervalMs);
}

void CManagerDialog::StopPollTimer() {
    KillTimer(CModuleController::kPollTimerId);
}
