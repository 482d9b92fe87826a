#pragma once

#include <map>
#include <string>
#include <vector>

#include "control/port_target.h"
#include "modbus/modbus_gateway.h"
#include "mqtt/mqtt_bridge.h"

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
    // mqtt: the options go straight into the bridge's settings, with its defaults;
    // the ports, ids, bridge id, time and password are set when it runs.
    CMqttBridge::CSettings mqtt;
    std::vector<std::string> ids;  // one for each --port, or none
    std::string bridgeId;          // empty: from the host name
    std::string passwordFile;
    // modbus, and mqtt's --modbus (modbusToo): the gateway's settings, its defaults
    CModbusGateway::CSettings gateway;
    bool modbusToo = false;  // mqtt --modbus: the gateway beside the bridge
    std::vector<int> units;  // one for each --port, or none
    // service
    std::string serviceAction;  // install, remove, start, stop or status
    static constexpr const char* kDefaultServiceName = "nimla-mqtt";
    std::string serviceName = kDefaultServiceName;
    bool serviceAll = false;                   // --all: every service nimla-cli installed
    std::vector<std::string> serverArguments;  // install: the command line it runs

    bool PortGiven() const { return !ports.empty(); }
};

// Reads the arguments after the program's name. False on a usage error, with *error
// saying what was wrong in one line. devicePaths: whether a port may be a device
// path beginning with '/' (the platforms with device files).
bool ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths, CCliRequest* out,
                     std::string* error);

// "localhost:1883", "127.0.0.1:1502": the bridge's broker and the gateway's address when
// none is given, as the help and the service's description say them.
std::string DefaultBroker();
std::string DefaultListen();

// The usage text of --help, made from the command table.
std::string CliUsage();
// What the bash completion's template (cli/nimla-cli.bash-completion.in) is filled
// with, made from the command table: COMMANDS, the options that take a page, a file
// or another value (PAGE_OPTIONS, FILE_OPTIONS, VALUE_OPTIONS, as case patterns),
// the options' choices of words (CHOICES) and each command's options (CASES), as
// case branches.
std::map<std::string, std::string> CliCompletionParts();
