#include "serial/device_path.h"

#include <sys/stat.h>

#include <string>

#include "config/config_folder.h"
#include "protocol/com_port.h"

std::string PortLinkFolder() {
    return NimlaConfigFolder() + "/ports";
}

std::string PortLinkPath(int portNumber) {
    return PortLinkFolder() + "/" + CComPort::Label(portNumber);
}

std::string DevicePathForPort(int portNumber) {
    const std::string link = PortLinkPath(portNumber);
    struct stat info {};
    // lstat, not stat: a dangling link is still the user's choice.
    if (lstat(link.c_str(), &info) == 0) {
        return link;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}
