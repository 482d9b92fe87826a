#pragma once

#include <string>
#include <vector>

// What one run of nimla-cli was asked to do, as its command line says it. Parsing
// opens nothing and sends nothing, so that a usage error has no effect at all.
struct CCliRequest {
    enum class ECommand { Help, Version, Info, Watch, Log, Relay, Pwm, Ports };

    ECommand command = ECommand::Help;
    // The port: COM portNumber (1 to 100), or a device named by its path; neither
    // when --port was not given.
    int portNumber = 0;
    std::string device;
    double seconds = 0;  // 0: no limit (info: its default)
    long frames = 0;     // 0: no limit
    bool reconnect = false;
    bool append = false;
    std::string file;  // log: "-" is standard output
    int relay = 0;     // 1 to 4
    bool relayOn = false;
    int pwm = 0;  // 0 to 100

    bool PortGiven() const { return portNumber != 0 || !device.empty(); }
};

// Reads the arguments after the program's name. False on a usage error, with *error
// saying what was wrong in one line. devicePaths: whether a port may be a device
// path beginning with '/' (the platforms with device files).
bool ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths, CCliRequest* out,
                     std::string* error);

// "5", "COM5", "com5": the COM number 1 to 100; 0 for anything else.
int ParseComNumber(const std::string& text);

// The usage text of --help.
const char* CliUsage();
