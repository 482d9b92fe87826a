#pragma once

#include <cstdio>
#include <string>
#include <vector>

// What nimla-cli needs of its platform, apart from the serial port and the store.
namespace cli_platform {

// Whether a port may be named by a device path beginning with '/'.
bool HasDevicePaths();
// Whether the MQTT bridge can speak TLS to its broker.
bool HasTls();
// Makes Ctrl+C (and SIGTERM where there are signals) ask for a stop rather than end
// the program at once, so that it can close the port and say what it did.
void InstallStopHandlers();
bool StopRequested();
// Asks for the same stop from within the program (a service manager's stop).
void RequestStop();
// Whether standard error is a terminal, which gets a status line kept up to date.
bool StderrIsTerminal();
// This machine's name, as the network knows it; empty when it has none.
std::string HostName();
// A password: from the terminal, not echoed, after prompt on standard error
// (*terminal true); else one line of standard input (*terminal false). False when
// nothing could be read.
bool ReadPassword(const std::string& prompt, std::string* password, bool* terminal);
// The serial ports this machine has, one line each, as `ports` prints them.
std::vector<std::string> SerialPorts();

}  // namespace cli_platform
