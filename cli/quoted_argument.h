#pragma once

#include <cstddef>
#include <string>

// One argument of a Windows command line, written so that the C runtime (and Wine,
// for a Unix program it starts) splits it back out as it was: quoted when it is empty
// or holds a blank or a quote, a quote escaped, and the backslashes doubled only
// where a quote follows them. Header-only: the service's command line and the tests'
// launches use it alike.
inline std::string QuotedArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}
