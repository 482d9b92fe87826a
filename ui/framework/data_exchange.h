#pragma once

#include <string>

class CDialog;
class CWnd;

// One pass of data exchange between a dialog's members and its controls, in the
// order the DDX_ calls come. Reading (m_bSaveAndValidate) stops at the first field
// that does not hold what its member needs: the platform's box says so, the focus
// goes to that field, and every later call of the pass does nothing.
class CDataExchange {
public:
    CDataExchange(CDialog& dialog, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(&dialog) {}

    const bool m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;
    bool failed = false;
};

// Attaches control to the dialog's control id, once.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// An integer, with blanks or tabs around it allowed; anything else fails the pass
// with "Please enter an integer.".
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
