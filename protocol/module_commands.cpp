#include "protocol/module_commands.h"

#include <cstdio>

namespace {
// Every command fits in 32 bytes with its terminator.
constexpr std::size_t kCommandCapacity = 32;
}  // namespace

std::string CModuleCommands::InfoRequest() {
    return "$LU,INF\r\n";
}

std::string CModuleCommands::DataStreamOn() {
    return "$LU,DAT,ON\r\n";
}

std::string CModuleCommands::Relay(int number, int state) {
    char text[kCommandCapacity];
    std::snprintf(text, sizeof text, "$LU,REL,%d,%d\r\n", static_cast<unsigned char>(number),
                  static_cast<unsigned char>(state));
    return text;
}

std::string CModuleCommands::Pwm(int position) {
    char text[kCommandCapacity];
    std::snprintf(text, sizeof text, "$LU,PWM,%d\r\n", position);
    return text;
}
