/*
 * Moves single values between a dialog's members and its controls, in the direction
 * m_bSaveAndValidate gives. The text and slider calls look up their control by id and do nothing
 * once the shared failed flag is set. An integer field that cannot be parsed sets that flag, which
 * UpdateData then returns as its failure.
 */
#include "ui/framework/data_exchange.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "ui/framework/dialog.h"
#include "ui/framework/edit.h"
#include "ui/framework/slider_ctrl.h"
#include "ui/framework/win_app.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Accepts one decimal integer that fits an int: " 42 " gives 42, while "", "12a" and "1 2" are
// refused. On failure *value is untouched.
bool ParseInteger(const std::string& text, int* value) {
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    // strtol does not clear errno on success, so an old error would refuse a good number. Where
    // long has 32 bits, only errno reveals overflow: 3000000000 comes back as LONG_MAX, which
    // passes the range test.
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end == begin || errno != 0 || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    while (IsBlank(*end)) {
        ++end;
    }
    if (*end != '\0') {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

HWND Control(CDataExchange* dx, int id) {
    return ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that already has a handle keeps it, so repeated passes do not look it up again.
    if (control.m_hWnd == nullptr) {
        control.m_hWnd = Control(dx, id);
    }
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    if (dx->failed) {
        return;
    }
    CWnd field;
    field.m_hWnd = Control(dx, id);
    if (dx->m_bSaveAndValidate) {
        value = field.GetWindowText();
    } else {
        field.SetWindowText(value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (dx->failed) {
        return;
    }
    CEdit field;
    field.m_hWnd = Control(dx, id);
    if (!dx->m_bSaveAndValidate) {
        field.SetWindowText(std::to_string(value));
        return;
    }
    int parsed = 0;
    if (ParseInteger(field.GetWindowText(), &parsed)) {
        value = parsed;
        return;
    }
    // The member keeps its old number, but members read earlier in this pass have already changed.
    dx->failed = true;
    ::MessageBoxA(dx->m_pDlgWnd->m_hWnd, "Please enter an integer.", CWinApp::AppName().c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
    ::SetFocus(field.m_hWnd);
    // Selects the whole text, so that typing replaces the refused entry.
    field.SetSel(0, -1);
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    if (dx->failed) {
        return;
    }
    CSliderCtrl slider;
    slider.m_hWnd = Control(dx, id);
    if (dx->m_bSaveAndValidate) {
        value = slider.GetPos();
    } else {
        slider.SetPos(value);
    }
}
