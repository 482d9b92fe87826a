#pragma once

#include "ui/wnd.h"

// A push button of a dialog, attached by DDX_Control.
class CButton : public CWnd {};
