#include "serial/device_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

std::string NimlaConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] != '\0') {
        return std::string(config) + "/Nimla";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/Nimla";
}

std::string DevicePathForPort(int portNumber) {
    const std::string link = NimlaConfigFolder() + "/ports/COM" + std::to_string(portNumber);
    struct stat info {};
    // lstat, so that a link to a device that has gone away still names that device:
    // opening it then fails, instead of reaching a ttyS the user did not mean.
    if (lstat(link.c_str(), &info) == 0) {
        return link;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}
