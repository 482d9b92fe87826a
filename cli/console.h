#pragma once

#include <functional>
#include <string>
#include <utility>

// nimla-cli's standard error: its messages, each one line beginning "nimla-cli: ", and
// on a terminal a status line kept up to date below them. A program that has no
// standard error (a service) gives its own place for the messages instead.
class CConsole {
public:
    explicit CConsole(bool onTerminal) : terminal(onTerminal) {}
    // Each message, without the "nimla-cli: " and the line end, goes to say.
    explicit CConsole(std::function<void(const std::string&)> say)
        : terminal(false), elsewhere(std::move(say)) {}

    void Say(const std::string& text);
    // Replaces the status line; shown only on a terminal.
    void Status(const std::string& text);
    void ClearStatus();

private:
    bool statusShown = false;
    bool terminal;
    std::function<void(const std::string&)> elsewhere;
};
