#include "config/config_folder.h"

#include <cstdlib>

std::string NimlaConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] != '\0') {
        return std::string(config) + "/Nimla";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/Nimla";
}
