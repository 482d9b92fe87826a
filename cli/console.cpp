#include "cli/console.h"

#include <cstdio>

void CConsole::Say(const std::string& text) {
    if (elsewhere) {
        elsewhere(text);
        return;
    }
    ClearStatus();
    std::fprintf(stderr, "nimla-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

void CConsole::Status(const std::string& text) {
    if (!terminal) {
        return;
    }
    std::fprintf(stderr, "\r%-70s", text.c_str());
    std::fflush(stderr);
    statusShown = true;
}

void CConsole::ClearStatus() {
    if (statusShown) {
        std::fprintf(stderr, "\r%-70s\r", "");
        statusShown = false;
    }
}
