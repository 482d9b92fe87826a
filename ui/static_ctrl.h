#pragma once

#include "ui/wnd.h"

// A static control of a dialog, attached by DDX_Control.
class CStatic : public CWnd {};
