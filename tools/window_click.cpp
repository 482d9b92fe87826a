// Presses one button of a program's dialog from outside, as the README's run command
// does to connect the window it shows without a display of its own.
//   window_click CAPTION CONTROL_ID [WAIT_CAPTION]
//   window_click CAPTION close
//   window_click CAPTION record
//   window_click CAPTION place
// Waits up to 30 s for a visible dialog captioned CAPTION, presses the button, then,
// when WAIT_CAPTION is given, waits up to 30 s for the caption to become it (and a
// few frames to arrive). "record" chooses the system menu's record item and takes
// the file name the Save As dialog offers, then waits for the caption to say it
// records. "place" only waits for the dialog. Prints the dialog's place on the
// screen: x y width height, and after "record" its caption.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "res/resource.h"
#include "tools/dialog_driver.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: window_click CAPTION CONTROL_ID [WAIT_CAPTION] | CAPTION "
                     "close|record|place\n");
        return 2;
    }
    using namespace dialog_driver;
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindDialog(0, 0, argv[1])) != nullptr; }, 30000)) {
        std::fprintf(stderr, "window_click: no window '%s'\n", argv[1]);
        return 1;
    }
    if (std::string(argv[2]) == "close") {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (std::string(argv[2]) == "record") {
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(window, &process);
        PostMessageA(window, WM_SYSCOMMAND, IDM_RECORD, 0);
        HWND saveAs = nullptr;
        if (!WaitFor([&] { return (saveAs = FindDialog(thread, 0, "Save As")) != nullptr; },
                     30000) ||
            !WaitFor([&] { return Focus(thread) != nullptr; }) || !TypeKey(saveAs, VK_RETURN) ||
            !WaitFor([&] { return Text(window).find(" :: recording ") != std::string::npos; },
                     30000)) {
            std::fprintf(stderr, "window_click: no recording; the caption is '%s'\n",
                         Text(window).c_str());
            return 1;
        }
        Sleep(3500);
    } else if (std::string(argv[2]) != "place") {
        Click(window, std::atoi(argv[2]));
    }
    if (argc > 3) {
        const std::string wanted = argv[3];
        if (!WaitFor([&] { return Text(window) == wanted; }, 30000)) {
            std::fprintf(stderr, "window_click: the caption stayed '%s'\n", Text(window).c_str());
            return 1;
        }
        Sleep(3500);
    }
    RECT place{};
    GetWindowRect(window, &place);
    std::printf("%ld %ld %ld %ld", place.left, place.top, place.right - place.left,
                place.bottom - place.top);
    if (std::string(argv[2]) == "record") {
        std::printf(" %s", Text(window).c_str());
    }
    std::printf("\n");
    return 0;
}
