#pragma once

#include <string>

// The command lines the program sends to the module: "$LU", comma-separated fields,
// CR LF. Each text is at most 31 characters.
class CModuleCommands {
public:
    static std::string InfoRequest();
    static std::string DataStreamOn();
    // number and state are reduced to 8 bits; callers pass 1 to 4 and 0 or 1.
    static std::string Relay(int number, int state);
    // position is the slider's 0 to 100.
    static std::string Pwm(int position);
};
