/*
 * Runs a modal dialog from a resource template, places it on the screen and turns its messages
 * into virtual calls. DoModal first reads the template to decide whether centring is wanted, then
 * passes the object to DialogProc, which links it to the window at WM_INITDIALOG. There the
 * window's place is noted, OnInitDialog runs, and centring follows if the place is unchanged.
 * Later messages go through Dispatch until WM_NCDESTROY breaks the link.
 */
#include "ui/framework/dialog.h"

#include "ui/framework/dialog_template.h"
#include "ui/framework/win_app.h"

INT_PTR CDialog::DoModal() {
    CDialogTemplate layout;
    // Decided before the dialog is created, because WM_INITDIALOG arrives inside DialogBoxParamA.
    // A template that cannot be read leaves centring off.
    centreOnInit = layout.Load(::GetModuleHandleA(nullptr), m_nIDTemplate) && layout.x == 0 &&
                   layout.y == 0 &&
                   (layout.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) == 0;
    return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate),
                             m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr,
                             &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.failed;
}

void CDialog::CenterWindow() const {
    RECT dialog{};
    ::GetWindowRect(m_hWnd, &dialog);
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO monitor{};
    // GetMonitorInfoA fails unless the structure's size is set beforehand.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoA(
        ::MonitorFromWindow(owner != nullptr ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT area = monitor.rcWork;
    // The work area stands in when there is no owner, or when the owner is hidden or minimized and
    // its rectangle is no useful place to centre on.
    RECT over = area;
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &over);
    }
    const LONG width = dialog.right - dialog.left;
    const LONG height = dialog.bottom - dialog.top;
    // Midpoint less half the size: an owner from 100 to 500 and a dialog 200 wide give 300 - 100 =
    // 200.
    LONG x = (over.left + over.right) / 2 - width / 2;
    LONG y = (over.top + over.bottom) / 2 - height / 2;
    // Whole on the work area where it fits; its top-left corner on it where it does not.
    x = x + width > area.right ? area.right - width : x;
    y = y + height > area.bottom ? area.bottom - height : y;
    // The left and top limits are applied last so that they win for an oversized dialog. With a
    // work area from 0 to 800 and a width of 1000, x first becomes -200, then 0.
    x = x < area.left ? area.left : x;
    y = y < area.top ? area.top : y;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDialog::CentreAsThePlatformWould(const RECT& beforeInit) const {
    RECT now{};
    ::GetWindowRect(m_hWnd, &now);
    // Only the top-left corner is compared, so an OnInitDialog that merely resizes the dialog
    // still gets it centred, at its new size.
    if (centreOnInit && now.left == beforeInit.left && now.top == beforeInit.top) {
        CenterWindow();
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(false);
    return TRUE;
}

void CDialog::OnOK() {
    // When a field is refused the dialog stays open, with the focus where the exchange put it.
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) {
    return false;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handled ahead of OnMessage, so a derived dialog changes these two commands by overriding
    // OnOK or OnCancel.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
        (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
        } else {
            OnCancel();
        }
        return TRUE;
    }
    LRESULT result = 0;
    if (!OnMessage(message, wParam, lParam, &result)) {
        return FALSE;
    }
    // These few hand their result back as the procedure's own return value.
    switch (message) {
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
            return static_cast<INT_PTR>(result);
        // The dialog manager takes the result of other messages from DWLP_MSGRESULT; TRUE only
        // marks the message as handled.
        default:
            ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            auto* dialog = reinterpret_cast<CDialog*>(lParam);
            ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
            // Must be set before OnInitDialog, whose UpdateData finds the controls through this
            // handle.
            dialog->m_hWnd = hwnd;
            RECT before{};
            ::GetWindowRect(hwnd, &before);
            // Kept until after centring, since it tells the dialog manager whether to set the
            // focus: FALSE means OnInitDialog has set it.
            const BOOL setFocus = dialog->OnInitDialog();
            dialog->CentreAsThePlatformWould(before);
            return setFocus;
        }
        auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
        // No object is linked before WM_INITDIALOG, yet messages such as WM_SETFONT already
        // arrive; they get the default handling.
        if (dialog == nullptr) {
            return FALSE;
        }
        // The window's last message: with the link and handle cleared, the object no longer refers
        // to a destroyed window.
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrA(hwnd, DWLP_USER, 0);
            dialog->m_hWnd = nullptr;
            return FALSE;
        }
        return dialog->Dispatch(message, wParam, lParam);
    } catch (...) {
        // Nothing may unwind through the window manager; the message counts as not
        // handled.
        return FALSE;
    }
}
