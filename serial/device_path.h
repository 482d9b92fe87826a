#pragma once

#include <string>

// Which device is COM n on a platform without COM ports. This is the one place that
// says so; the serial port and the command line follow it.
//
// COM n is the per-user link <config folder>/ports/COMn (see config/config_folder.h)
// when that link exists, so that any device (a USB adapter, a pseudo-terminal) can
// stand for any COM number; otherwise it is /dev/ttyS(n-1). A link whose target has
// gone still wins: opening it then fails, instead of silently reaching a ttyS the
// user did not mean.
std::string DevicePathForPort(int portNumber);
// The link that may stand for COM portNumber, whether it exists or not.
std::string PortLinkPath(int portNumber);
// The folder of those links.
std::string PortLinkFolder();
