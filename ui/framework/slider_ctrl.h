#pragma once

#include <commctrl.h>

#include "ui/framework/wnd.h"

// A trackbar ("msctls_trackbar32") of a dialog, attached by DDX_Control.
class CSliderCtrl : public CWnd {
public:
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    void SetPos(int position) const { SendMessage(TBM_SETPOS, TRUE, position); }
};
