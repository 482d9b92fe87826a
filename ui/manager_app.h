#pragma once

#include "ui/framework/win_app.h"

// The program: runs the main window modally, then ends.
class CManagerApp : public CWinApp {
public:
    bool InitInstance() override;
};
