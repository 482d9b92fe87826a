#pragma once

#include "ui/framework/wnd.h"

// A push button of a dialog, attached by DDX_Control.
class CButton : public CWnd {};
