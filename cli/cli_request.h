#pragma once

#include <string>
#include <vector>

#include "control/port_target.h"

// What one run of nimla-cli was asked to do, as its command line says it. Parsing
// opens nothing and sends nothing, so that a usage error has no effect at all.
struct CCliRequest {
    enum class ECommand {
        Help,
        Version,
        Info,
        Watch,
        Log,
        Relay,
        Pwm,
        Ports,
        Mqtt,
        Modbus,
        Plot,
        Service
    };

    ECommand command = ECommand::Help;
    std::vector<CPortTarget> ports;  // as --port gave them, in order; empty when not given
    double seconds = 0;              // 0: no limit (info: its default)
    long frames = 0;                 // 0: no limit
    bool reconnect = false;
    bool append = false;
    std::string file;    // log: "-" is standard output; plot: the log to draw
    std::string output;  // plot: the page; empty: the log's name with .html
    bool force = false;  // plot: replace an existing page
    int relay = 0;       // 1 to 4
    bool relayOn = false;
    int pwm = 0;  // 0 to 100
    // mqtt
    std::string brokerHost = "localhost";
    int brokerPort = 1883;
    std::vector<std::string> ids;  // one for each --port, or none
    std::string prefix = "nimla";
    std::string discoveryPrefix = "homeassistant";
    std::string bridgeId;  // empty: from the host name
    bool discovery = true;
    bool perEntity = false;  // one discovery config per entity, not per module
    std::string user;
    std::string passwordFile;
    std::string caFile;
    bool restoreOutputs = false;
    // modbus, and mqtt's --modbus
    bool modbus = false;  // mqtt: serve Modbus TCP too
    std::string listenHost = "127.0.0.1";
    int listenPort = 1502;
    std::vector<int> units;  // one for each --port, or none
    bool readOnly = false;
    int maxClients = 16;
    // service
    std::string serviceAction;  // install, remove, start, stop or status
    std::string serviceName = "nimla-mqtt";
    std::vector<std::string> serverArguments;  // install: the command line it runs

    bool PortGiven() const { return !ports.empty(); }
};

// Reads the arguments after the program's name. False on a usage error, with *error
// saying what was wrong in one line. devicePaths: whether a port may be a device
// path beginning with '/' (the platforms with device files).
bool ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths, CCliRequest* out,
                     std::string* error);

// The usage text of --help, made from the command table.
std::string CliUsage();
// The bash completion script of nimla-cli, made from the command table.
std::string CliCompletion();
