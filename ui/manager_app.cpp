#include "ui/manager_app.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "ui/manager_dialog.h"

CManagerApp theManagerApp;

bool CManagerApp::InitInstance() {
    // The PWM slider is a common control: register its class before the dialog needs it.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);

    auto dialog = std::make_unique<CManagerDialog>(nullptr);
    m_pMainWnd = dialog.get();
    dialog->DoModal();
    m_pMainWnd = nullptr;
    // Destroying the window object closes the port.
    dialog.reset();
    return false;
}
