#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/module_front_end.h"
#include "protocol/failure.h"

class CModuleSession;

// The Modbus TCP side of long-running nimla-cli: each module's session is one unit
// (CRegisterMap says what it holds), served on libmodbus. Reads are answered from
// what the session knows, never by a round trip to the module; writes go into the
// session's command slots. A unit not served is answered 0x0A, a module offline
// 0x0B; a request outside the map its exception, with nothing sent to a module.
//
// Several clients at once, each answered as its whole request is there, so that one
// that stalls mid-request holds no other; one that sends a malformed frame is
// disconnected. Works on the thread that calls Serve, between the sessions' Work.
class CModbusGateway : public IModuleFrontEnd {
public:
    struct CSettings {
        // Modbus has no authentication: loopback only; 502, Modbus's own, needs a
        // privilege.
        static constexpr const char* kDefaultHost = "127.0.0.1";
        static constexpr int kDefaultPort = 1502;
        std::string host = kDefaultHost;
        int port = kDefaultPort;
        bool readOnly = false;
        int maxClients = 16;
        bool verbose = false;  // a line for every client's connect and leave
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

    // Binds and listens; says so. A failure in one line when it cannot.
    CFailure Listen();
    // As a front-end of the module host: its sockets are the listening one and the
    // clients'; Serve takes a new client, reads the clients that are readable and
    // answers every request that is whole, without waiting; it has no timer of its
    // own; at the host's stop it closes.
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const override;
    // The connections' summary is due once a minute while clients come and go.
    double DueInS() const override;
    void Serve(const CPortWait::CReady& woken) override;
    void OnStop() override { Close(); }
    // For the web page's /metrics: the clients connected now, and the requests read
    // since it listened (answered, refused or not understood).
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
