#pragma once

#include <string>

// Where this user's Nimla files live on a platform without a registry:
// $XDG_CONFIG_HOME/Nimla, or ~/.config/Nimla when XDG_CONFIG_HOME is unset or empty.
std::string NimlaConfigFolder();

// The device that stands for COM portNumber on a platform without COM ports: the
// per-user link <config folder>/ports/COMn when it exists, /dev/ttyS(n-1) otherwise.
std::string DevicePathForPort(int portNumber);
