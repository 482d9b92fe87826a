#pragma once

#include <map>
#include <string>
#include <vector>

#include "control/port_target.h"
#include "modbus/modbus_gateway.h"
#include "mqtt/mqtt_bridge.h"
#include "web/web_server.h"
#include "web/web_users.h"
#include "protocol/failure.h"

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
        Service,
        Web,
        WebUser
    };

    // What every command that reaches a module may take.
    ECommand command = ECommand::Help;
    std::vector<CPortTarget> ports;  // as --port gave them, in order; empty when not given
    double seconds = 0;              // 0: no limit (info: its default)

    // Each command's own part; the others keep their defaults.
    struct CMonitor {     // watch, log
        long frames = 0;  // 0: no limit
        bool reconnect = false;
        bool append = false;  // log
        std::string file;     // log: "-" is standard output
    } monitor;
    struct COutputs {   // relay, pwm
        int relay = 0;  // 1 to 4
        bool on = false;
        int pwm = 0;  // 0 to 100
    } outputs;
    struct CPlot {
        std::string log;     // the log to draw
        std::string output;  // the page; empty: the log's name with .html
        bool force = false;  // replace an existing page
    } plot;
    struct CMqtt {
        // The options go straight into the bridge's settings, with its defaults; the
        // ports, ids, bridge id, time and password are set when it runs.
        CMqttBridge::CSettings bridge;
        std::vector<std::string> ids;  // one for each --port, or none
        std::string bridgeId;          // empty: from the host name
        std::string passwordFile;
        bool modbusToo = false;  // --modbus: the gateway beside the bridge, on the modbus part
    } mqtt;
    struct CModbus {                        // modbus, and mqtt --modbus
        CModbusGateway::CSettings gateway;  // with its defaults
        std::vector<int> units;             // one for each --port, or none
        // --rtu's DEVICE[:BAUD[:PARITY[:STOP]]], read into gateway once the ports are.
        std::string rtu;
        bool tcpAsked = false;  // --listen, or mqtt's --modbus
        // mqtt: the first of the gateway's options given, for the error when neither
        // --modbus nor --modbus-rtu is.
        std::string firstOption;
    } modbus;
    struct CWeb {                      // web, and mqtt --web, modbus --web
        CWebServer::CSettings server;  // with its defaults
        bool asked = false;            // web, or --web given
    } web;
    struct CWebUser {
        std::string action;  // add or remove
        std::string name;
        CWebUsers::ERole role = CWebUsers::ERole::Admin;
        std::string usersFile;
    } webUser;
    static constexpr const char* kDefaultServiceName = "nimla-mqtt";
    struct CService {
        std::string action;  // install, remove, start, stop or status
        std::string name = kDefaultServiceName;
        bool all = false;                          // --all: every service nimla-cli installed
        std::vector<std::string> serverArguments;  // install: the command line it runs
    } service;

    bool PortGiven() const { return !ports.empty(); }
};

// Reads the arguments after the program's name into *out. A usage error is an Invalid
// failure whose words say what was wrong in one line (without the "try --help" that
// the program adds); *out is then left as it was. devicePaths: whether a port may be
// a device path beginning with '/' (the platforms with device files).
CFailure ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths,
                         CCliRequest* out);

// "localhost:1883", "127.0.0.1:1502": the bridge's broker and the gateway's address when
// none is given, as the help and the service's description say them.
std::string DefaultBroker();
std::string DefaultListen();
std::string DefaultWebListen();  // "127.0.0.1:8480"

// The usage text of --help, made from the command table.
std::string CliUsage();
// What the bash completion's template (cli/nimla-cli.bash-completion.in) is filled
// with, made from the command table: COMMANDS, the options that take a page, a file
// or another value (PAGE_OPTIONS, FILE_OPTIONS, VALUE_OPTIONS, as case patterns),
// the options' choices of words (CHOICES) and each command's options (CASES), as
// case branches.
std::map<std::string, std::string> CliCompletionParts();
