#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/module_front_end.h"
#include "control/port_target.h"
#include "protocol/failure.h"
#include "serial/serial_port.h"

class CModuleSession;

// The Modbus side of long-running nimla-cli: each module's session is one unit
// (CRegisterMap says what it holds), served on libmodbus, on up to three ways in: Modbus
// TCP (MBAP frames), RTU frames over TCP, and RTU on a serial line where the program is
// the slave. Reads are answered from what the session knows, never by a round trip to
// the module; writes go into the session's command slots and are answered once the
// module's line has carried them (or a later value for the same output replaced them),
// so that a read after the answer reads what was written; a module lost first answers
// 0x0B. A client's requests are answered in their order: one behind a write waits for
// it; other clients are served meanwhile. A unit not served is answered 0x0A (on the
// serial line: nothing, as on a shared line), a module offline 0x0B for its readings
// and writes; a request outside the map its exception, with nothing sent to a module.
//
// Several TCP clients at once, each answered as its whole request is there, so that one
// that stalls mid-request holds no other; one that sends a malformed MBAP frame is
// disconnected. On RTU a frame whose CRC does not match gets no answer, nor does a
// broadcast (unit 0), whose write goes to every unit; the line's frames end at the
// silence its baud rate gives (CRtuFrame). Works on the thread that calls Serve,
// between the sessions' Work.
class CModbusGateway : public IModuleFrontEnd {
public:
    struct CSettings {
        // Modbus has no authentication: loopback only; 502, Modbus's own, needs a
        // privilege.
        static constexpr const char* kDefaultHost = "127.0.0.1";
        static constexpr int kDefaultPort = 1502;
        bool tcp = true;  // the Modbus TCP listener on host:port
        std::string host = kDefaultHost;
        int port = kDefaultPort;
        // RTU over TCP on rtuHost:rtuPort; 0: none.
        std::string rtuHost = kDefaultHost;
        int rtuPort = 0;
        // The RTU line, when RtuLine() (a device given). Modbus's serial line
        // defaults: 19200 baud, even parity, 1 stop bit.
        CPortTarget rtuDevice;
        CSerialPort::CLine rtuLine{19200, 'E', 1};
        bool readOnly = false;
        int maxClients = 16;   // on each listener
        bool verbose = false;  // a line for every client's connect and leave
        bool RtuLine() const { return rtuDevice.Given(); }
    };
    struct CUnit {
        int id;                   // 1 to 247
        CModuleSession* session;  // must outlive the gateway
    };

    // say puts one line on the console.
    CModbusGateway(CSettings settings, std::vector<CUnit> units,
                   std::function<void(const std::string&)> say);
    ~CModbusGateway();
    CModbusGateway(const CModbusGateway&) = delete;
    CModbusGateway& operator=(const CModbusGateway&) = delete;

    // Binds and listens, and opens the RTU line (exclusively, as a module's port);
    // says each. A failure in one line when one cannot: then nothing is served.
    CFailure Listen();
    // As a front-end of the module host: its sockets are the listening ones and the
    // clients', its port the RTU line; Serve takes a new client, reads what is
    // readable, answers every request that is whole and every write that is done,
    // without waiting; at the host's stop it closes. An RTU line that goes away is
    // opened again every second.
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const override;
    void AddPorts(std::vector<const CSerialPort*>* ports) const override;
    // Due: the connections' summary once a minute while clients come and go; the end
    // of an RTU frame that only the line's silence ends; the RTU line's reopening.
    double DueInS() const override;
    void Serve(const CPortWait::CReady& woken) override;
    void OnStop() override { Close(); }
    // For the web page's /metrics: the clients connected now (on TCP), and the
    // requests read since it listened (answered, refused or not understood, the RTU
    // line's included).
    struct CStats {
        int clients = 0;
        long long requests = 0;
    };
    CStats Stats() const;
    // Disconnects the clients and stops listening; destruction does too.
    void Close();

private:
    class CImpl;
    std::unique_ptr<CImpl> impl;
};
