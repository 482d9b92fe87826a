#pragma once

#include <functional>
#include <string>
#include <vector>

#include "control/port_target.h"
#include "modbus/modbus_gateway.h"

class CModuleHost;

// nimla-cli modbus: the modules of its ports as Modbus units (CModbusGateway), until
// a stop request or the time is up. A module's port may be absent at start or go away:
// it is tried once a second, its unit answers 0x0B meanwhile, and the others go on.
class CModbusServer {
public:
    struct CSettings {
        std::vector<CPortTarget> ports;
        std::vector<int> units;  // one for each port; empty: 1, 2, ... in port order
        CModbusGateway::CSettings gateway;
        double seconds = 0;  // 0: until a stop request
        // Another front-end on the same modules (the web page): made once the gateway
        // listens, added to the host by it, and kept by the caller until Run returns.
        // A failure (said by Run) ends the run before any port opens.
        std::function<CFailure(CModuleHost& host, const CModbusGateway& gateway)> beside;
    };

    // say puts one line on the console; stopRequested tells when to stop.
    CModbusServer(CSettings settings, std::function<void(const std::string&)> say,
                  std::function<bool()> stopRequested);

    // Runs until the time is up or a stop is requested: true; false when it cannot
    // listen, or beside failed.
    bool Run();

private:
    CSettings settings;
    std::function<void(const std::string&)> say;
    std::function<bool()> stopRequested;
};

// The unit ids of a gateway's ports: given, or 1, 2, ... in port order.
std::vector<int> ModbusUnits(const std::vector<int>& given, std::size_t ports);
