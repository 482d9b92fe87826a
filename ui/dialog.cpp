/*
 * Runs a modal dialog from a resource template and turns its window messages into virtual calls.
 * DoModal passes the object as the creation parameter, and DialogProc stores it in DWLP_USER at
 * WM_INITDIALOG, so that later messages find it until WM_NCDESTROY clears the link. Dispatch takes
 * the OK and Cancel clicks itself and offers the remaining messages to OnMessage.
 */
#include "ui/dialog.h"

#include "ui/win_app.h"

INT_PTR CDialog::DoModal() {
    return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate),
                             m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr,
                             &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.failed;
}

// Fills the controls from the members; an override that does not call this must do so itself.
BOOL CDialog::OnInitDialog() {
    UpdateData(false);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed exchange leaves the dialog open for the entry to be corrected.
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
    // Enter and Escape arrive here too, as IDOK and IDCANCEL from the dialog manager. OnMessage
    // does not see these commands.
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
        // For other messages TRUE only says "handled"; the result itself travels in
        // DWLP_MSGRESULT.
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
            dialog->m_hWnd = hwnd;
            return dialog->OnInitDialog();
        }
        auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
        // Messages such as WM_SETFONT come before WM_INITDIALOG, when no object is stored yet.
        if (dialog == nullptr) {
            return FALSE;
        }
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
