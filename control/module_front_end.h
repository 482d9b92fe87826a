#pragma once

#include <vector>

#include "control/port_wait.h"

// A program's way of serving the modules of a CModuleHost: the Modbus gateway, the
// MQTT bridge, next the web page and the RTU line. It is a peer on the host, which
// owns the sessions, the wait and the time: it says which sockets the host waits on
// for it and when it is next due, and serves when the host turns. The modules'
// events reach it through the listeners it gave the host (CModuleHost::Listen).
//
// Every call comes from the host's thread, from inside CModuleHost::Run.
class IModuleFrontEnd {
public:
    virtual ~IModuleFrontEnd() = default;

    // The sockets to wait on for it now, added to *sockets: asked before every wait.
    // Each with its opening (CPortWait::CSocket): a new one for every socket it opens.
    virtual void AddSockets(std::vector<CPortWait::CSocket>* sockets) const = 0;
    // The serial ports of its own to wait on (the Modbus RTU line), added to *ports:
    // asked before every wait; woken.Readable(port) says which have bytes.
    virtual void AddPorts(std::vector<const CSerialPort*>* /*ports*/) const {}
    // Seconds until it has work of its own, a timer of its; 0 or less: now. The host
    // waits no longer, and calls Serve then whether a socket woke it or not.
    virtual double DueInS() const = 0;
    // At every turn, after the sessions with work were worked: read the sockets that
    // woken says are readable (the others hold nothing: a read of them would only
    // fail), answer, and keep its timers. On the first turn, before any wait, woken
    // holds no socket.
    virtual void Serve(const CPortWait::CReady& woken) = 0;
    // The host is stopping (the time is up, or a stop was asked for): its last words,
    // before the ports close. Once.
    virtual void OnStop() {}
};
