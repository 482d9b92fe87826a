#pragma once

#include <string>

// Where this user's Nimla files live on a platform without a registry:
// $XDG_CONFIG_HOME/Nimla, or $HOME/.config/Nimla when XDG_CONFIG_HOME is unset or
// empty (just "/.config/Nimla" without HOME). Read from the environment at each call;
// the folder may not exist yet.
std::string NimlaConfigFolder();
