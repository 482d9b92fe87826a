#pragma once

#include "res/resource.h"
#include "ui/framework/dialog.h"

// The About box: template 100, closed by its OK button, Enter, Escape or the close box.
class CAboutDialog : public CDialog {
public:
    explicit CAboutDialog(CWnd* parent = nullptr) : CDialog(IDD_ABOUT, parent) {}
};
