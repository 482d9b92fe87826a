#pragma once

#include "ui/framework/wnd.h"

// An edit field of a dialog, attached by DDX_Control.
class CEdit : public CWnd {
public:
    void SetSel(int start, int end) const { SendMessage(EM_SETSEL, start, end); }
};
