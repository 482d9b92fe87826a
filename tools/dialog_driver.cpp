/*
 * Finds dialogs by enumerating windows, then reads and works them through window messages. Reads
 * use SendMessage, since they need the answer, while keys and clicks are posted, so the caller
 * goes on even if the dialog opens something modal. Key functions first ask which window has the
 * focus in the dialog's thread and post to that window, not to the dialog. Because posted input is
 * handled later, a caller has to wait for its effect, for which WaitFor serves.
 */
#include "tools/dialog_driver.h"

#include <commctrl.h>

#include <chrono>
#include <thread>

namespace dialog_driver {

// The condition is tested before the clock, so done() runs at least once even with a timeout of 0.
// A slow done() is not cut short and can carry the wait past the limit.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

namespace {

// Carries the filter into the enumeration and the result out of it. An id of 0 matches any thread
// or process. caption is only borrowed, so the string must live until EnumWindows returns.
struct CSearch {
    DWORD threadId;
    DWORD processId;
    const std::string* caption;
    HWND except;
    HWND found;
};

// Returning FALSE stops the enumeration, so the first match is the one kept. "#32770" is the
// system's class for dialogs, message boxes included. The caption is compared last, so text is
// fetched only from windows that pass the other tests.
BOOL CALLBACK Visit(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<CSearch*>(data);
    DWORD processId = 0;
    const DWORD threadId = GetWindowThreadProcessId(window, &processId);
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    if (window != search->except && IsWindowVisible(window) && std::string(className) == "#32770" &&
        (search->threadId == 0 || threadId == search->threadId) &&
        (search->processId == 0 || processId == search->processId) &&
        (search->caption->empty() || Text(window) == *search->caption)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindDialog(DWORD threadId, DWORD processId, const std::string& caption, HWND except) {
    CSearch search{threadId, processId, &caption, except, nullptr};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// For a window of another process GetWindowTextA gives the caption but not a control's text, which
// is why ItemText sends WM_GETTEXT instead. Both cut the text at 1023 characters.
std::string Text(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ItemText(HWND dialog, int id) {
    char text[1024] = {};
    SendMessageA(GetDlgItem(dialog, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

void SetItemText(HWND dialog, int id, const std::string& text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool Enabled(HWND dialog, int id) {
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

void Click(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

HWND Focus(DWORD threadId) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : nullptr;
}

// The focus is looked up anew on each call, so if the press moves the focus, ReleaseKey may post
// to another window.
bool PressKey(HWND dialog, WPARAM key) {
    const HWND focus = Focus(GetWindowThreadProcessId(dialog, nullptr));
    if (focus == nullptr) {
        return false;
    }
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    return true;
}

bool ReleaseKey(HWND dialog, WPARAM key) {
    const HWND focus = Focus(GetWindowThreadProcessId(dialog, nullptr));
    if (focus == nullptr) {
        return false;
    }
    // Bits 30 and 31: the key was down and is going up.
    PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    return true;
}

bool TypeKey(HWND dialog, WPARAM key) {
    return PressKey(dialog, key) && ReleaseKey(dialog, key);
}

bool TypeAltKey(HWND dialog, WPARAM key) {
    const HWND focus = Focus(GetWindowThreadProcessId(dialog, nullptr));
    if (focus == nullptr) {
        return false;
    }
    // Bit 29 of a key message says that Alt is down.
    PostMessageA(focus, WM_SYSKEYDOWN, key, static_cast<LPARAM>(0x20000001u));
    // 0xE0000001 sets bits 31, 30 and 29: going up, was down, Alt held. The low 1 is the repeat
    // count.
    PostMessageA(focus, WM_SYSKEYUP, key, static_cast<LPARAM>(0xE0000001u));
    return true;
}

bool TypeText(HWND dialog, const std::string& text) {
    const HWND focus = Focus(GetWindowThreadProcessId(dialog, nullptr));
    if (focus == nullptr) {
        return false;
    }
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would otherwise be sign-extended and arrive as
        // a different, huge character code.
        PostMessageA(focus, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
    return true;
}

bool InMenu(DWORD threadId) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(threadId, &info) &&
           (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0;
}

namespace {

BOOL CALLBACK FindShownMenu(HWND window, LPARAM found) {
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    // "#32768" is the class of every drop-down menu.
    if (std::string(name) == "#32768" && IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool MenuShown(DWORD threadId) {
    bool shown = false;
    EnumThreadWindows(threadId, &FindShownMenu, reinterpret_cast<LPARAM>(&shown));
    return shown;
}

// An empty field counts as fully selected, since start, end and length are then all 0.
bool AllSelected(HWND edit) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return start == 0 && end == static_cast<DWORD>(GetWindowTextLengthA(edit));
}

// TBM_SETPOS moves the thumb without telling the parent, so a click follows to make the trackbar
// notify it. The click must hit the thumb itself, because one on the channel would move it by a
// page. TBM_GETTHUMBRECT fills a RECT through a pointer that is not carried across processes, so
// this works only within the dialog's own process.
void Slide(HWND dialog, int id, int position) {
    const HWND slider = GetDlgItem(dialog, id);
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    RECT thumb{};
    SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const LPARAM at = MAKELPARAM((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
    PostMessageA(slider, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(slider, WM_LBUTTONUP, 0, at);
}

std::string BoxText(HWND box) {
    // A message box shows its text in the static control with id 0xFFFF.
    return ItemText(box, 0xFFFF);
}

HICON BoxIcon(HWND box) {
    // ...and its icon in the static control with id 0x0440.
    return reinterpret_cast<HICON>(SendMessageA(GetDlgItem(box, 0x0440), STM_GETICON, 0, 0));
}

// The control's rectangle comes in screen coordinates and is turned into the dialog's client
// coordinates, which its device context uses. GetPixel gives CLR_INVALID if the point is clipped
// away.
COLORREF CentreColour(HWND dialog, int id) {
    RECT place{};
    GetWindowRect(GetDlgItem(dialog, id), &place);
    POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    ScreenToClient(dialog, &centre);
    const HDC dc = GetDC(dialog);
    const COLORREF colour = GetPixel(dc, centre.x, centre.y);
    ReleaseDC(dialog, dc);
    return colour;
}

}  // namespace dialog_driver
