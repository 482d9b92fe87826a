#pragma once

#include "cli/cli_request.h"

class CConsole;
class CPortTarget;

// The functions that run nimla-cli's commands, as the command table names them. Each
// returns the exit status (cli/exit_status.h) and says what went wrong on the console.
namespace commands {

// info: asks for the identity once a second until it comes, and prints the info box's
// lines.
int Info(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// relay and pwm: one command line, nothing else.
int Send(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// watch and log: see CMonitor.
int Monitor(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// mqtt: the modules of every --port (or the window's port) on an MQTT broker; see
// CMqttBridge.
int Mqtt(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// plot: the log as one self-contained HTML page (CPlotPage), written only when the log
// reads whole; an existing page is replaced only with --force.
// The modules as Modbus units (TCP, RTU, RTU over TCP), until stopped.
int Modbus(const CCliRequest& request, const CPortTarget& port, CConsole& console);

int Plot(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// service: the Windows service that runs the bridge; see CService.
int Service(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// web: the modules of every --port on the web page (CWebServer), until stopped.
int Web(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// web-user: adds a user to the users file (asking the password), or removes one.
int WebUser(const CCliRequest& request, const CPortTarget& port, CConsole& console);
// ports: the serial ports of this machine, one a line.
int Ports(const CCliRequest& request, const CPortTarget& port, CConsole& console);

}  // namespace commands
