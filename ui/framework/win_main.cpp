#include <windows.h>

#include "ui/framework/win_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CWinApp* app = CWinApp::Current();
    if (app == nullptr) {
        return 1;
    }
    app->InitInstance();
    return 0;
}
