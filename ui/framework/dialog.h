#pragma once

#include <windows.h>

#include "ui/framework/data_exchange.h"
#include "ui/framework/wnd.h"

// A dialog run modally from a resource template. The dialog procedure finds this
// object through DWLP_USER, set at WM_INITDIALOG and cleared at WM_NCDESTROY, and
// hands each message to OnMessage; no exception ever leaves it.
//
// A template at (0, 0) without DS_CENTER, DS_CENTERMOUSE or DS_ABSALIGN is centred
// once OnInitDialog returns, unless that moved it: over its owner when it has one,
// else on the work area of its monitor.
//
// Enter (IDOK) reads the fields back with UpdateData(true) and ends the dialog when
// that succeeds; Escape, the close box and IDCANCEL end it at once.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDTemplate(templateId), m_pParentWnd(parent) {}
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog and runs its modal loop until it ends. Returns the value
    // given to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result) const { ::EndDialog(m_hWnd, result); }
    // Moves the focus to control as the dialog manager does for Tab: an edit field
    // gets its whole text selected.
    void GotoDlgCtrl(const CWnd& control) const {
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control.m_hWnd), TRUE);
    }
    // true: controls to members; false: members to controls. False when a field did
    // not hold what its member needs (the operator has been told).
    bool UpdateData(bool saveAndValidate = true);
    // Centres the dialog over its owner, or on its monitor's work area when it has
    // none, and keeps it within that work area.
    void CenterWindow() const;

protected:
    // Called once the controls exist; true lets the dialog manager set the focus.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void OnOK();
    virtual void OnCancel();
    // One message besides WM_INITDIALOG and the OK and Cancel commands. Returns true
    // when handled, with its result in *result; false leaves it to the dialog manager.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    // Centring is the platform's way for a template at (0, 0) that asks for nothing else.
    void CentreAsThePlatformWould(const RECT& beforeInit) const;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    bool centreOnInit = false;
};
