#pragma once

#include <string>

class CWnd;

// The application object. Exactly one is constructed, as a global; the entry point
// calls its InitInstance once, and the process ends when that returns.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the whole application. Returning false ends it at once (the program keeps
    // no message loop of its own beyond its dialog's).
    virtual bool InitInstance() = 0;

    // The one application object, or null.
    static CWinApp* Current();
    // The executable's file name without its extension: the caption of the
    // platform's own boxes.
    static std::string AppName();

    CWnd* m_pMainWnd = nullptr;
};
