#pragma once

#include "ui/framework/wnd.h"

// A static control of a dialog, attached by DDX_Control.
class CStatic : public CWnd {};
