#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/port_target.h"
#include "modbus/modbus_gateway.h"
#include "mqtt/bridge_messages.h"

// nimla-cli mqtt: serves modules on one MQTT broker (libmosquitto). Publishes each
// module's availability, identity and frames, takes relay and PWM commands, and
// announces the modules to Home Assistant; see CBridgeMessages for the topics.
//
// One thread does it all: it waits for the ports, the broker's socket and the Modbus
// clients together, so a frame is published as its closing line arrives, and works
// libmosquitto's side itself (no thread of libmosquitto's). The broker may be
// absent at start or go away: the bridge keeps trying, and publishes everything again
// once it is back; frames meanwhile are not queued. A module's port may be absent or
// go away: it is tried once a second, and the other modules go on.
//
// Several bridges share a broker; a module id is served by one of them, which they
// agree on through their claims (bridge_claims.h), for the whole of their run: a
// bridge that loses an id serves nothing under it and takes it when the winner ends.
class CMqttBridge {
public:
    struct CSettings {
        std::vector<CPortTarget> ports;
        std::vector<std::string> ids;  // empty, or one for each port
        static constexpr const char* kDefaultHost = "localhost";
        static constexpr int kDefaultPort = 1883;  // MQTT's own, without TLS
        std::string host = kDefaultHost;
        int port = kDefaultPort;
        std::string prefix = "nimla";
        std::string discoveryPrefix = "homeassistant";
        std::string bridgeId = "nimla";  // this bridge among others on the broker
        std::string version;             // the program's, in the bridge's info
        bool discovery = true;
        // None: each module keeps the style its configs on the broker have (so an
        // upgrade from 1.0 stays per entity), and one with none there gets Device.
        // Given: whatever is found of the other style is moved to it.
        std::optional<CBridgeMessages::EDiscovery> discoveryStyle;
        std::string user;
        std::string password;  // never printed
        std::string caFile;    // TLS, checking the broker's certificate against it
        double seconds = 0;    // 0: until a stop request
        // After a module's port (re)opens, send it the value last commanded for each
        // output; without it those outputs are published as unknown (None).
        bool restoreOutputs = false;
        // The same modules as Modbus TCP units too, on the same sessions: a relay set
        // on either side shows on both.
        bool modbus = false;
        CModbusGateway::CSettings gateway;
        std::vector<int> units;  // one for each port; empty: 1, 2, ... in port order
    };

    // say puts one line on the console; stopRequested tells when to stop.
    CMqttBridge(CSettings settings, std::function<void(const std::string&)> say,
                std::function<bool()> stopRequested);
    ~CMqttBridge();
    CMqttBridge(const CMqttBridge&) = delete;
    CMqttBridge& operator=(const CMqttBridge&) = delete;

    // Runs until the time is up or a stop is requested: true; false when the broker
    // refuses the bridge, two modules have one id at the start, or the Modbus side
    // cannot listen. A bridge whose ids other bridges serve runs on, to take them.
    bool Run();

private:
    class CImpl;
    std::unique_ptr<CImpl> impl;
};
