#pragma once

#include <string>

// nimla-cli's standard error: its messages, each one line beginning "nimla-cli: ", and
// on a terminal a status line kept up to date below them.
class CConsole {
public:
    explicit CConsole(bool onTerminal) : terminal(onTerminal) {}

    void Say(const std::string& text);
    // Replaces the status line; shown only on a terminal.
    void Status(const std::string& text);
    void ClearStatus();

private:
    bool statusShown = false;
    bool terminal;
};
