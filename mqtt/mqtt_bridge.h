#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/module_front_end.h"
#include "mqtt/bridge_messages.h"
#include "protocol/failure.h"

class CModuleHost;

// nimla-cli mqtt: serves modules on one MQTT broker (libmosquitto). Publishes each
// module's availability, identity and frames, takes relay and PWM commands, and
// announces the modules to Home Assistant; see CBridgeMessages for the topics.
//
// A front-end of the module host (control/module_host.h), which owns the modules'
// sessions and the one wait: the broker's socket is among what the host waits for, so
// a frame is published as its closing line arrives, and the bridge works
// libmosquitto's side itself at the host's turns (no thread of libmosquitto's). Other
// front-ends (the Modbus gateway) may serve the same host. The broker may be absent at
// start or go away: the bridge keeps trying, and publishes everything again once it
// is back; frames meanwhile are not queued. A module's port may be absent or go away:
// the host tries it once a second, and the other modules go on.
//
// It first waits up to 5 s for the modules without --id to name themselves, so that
// the modules there start together, and then connects.
//
// Several bridges share a broker; a module id is served by one of them, which they
// agree on through their claims (bridge_claims.h), for the whole of their run: a
// bridge that loses an id serves nothing under it and takes it when the winner ends.
class CMqttBridge : public IModuleFrontEnd {
public:
    struct CSettings {
        std::vector<std::string> ids;  // empty, or one for each of the host's modules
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
        // After a module's port (re)opens, send it the value last commanded for each
        // output; without it those outputs are published as unknown (None).
        bool restoreOutputs = false;
    };

    // Serves the modules of host, which must outlive it; say puts one line on the
    // console.
    CMqttBridge(CSettings settings, CModuleHost& host, std::function<void(const std::string&)> say);
    ~CMqttBridge() override;
    CMqttBridge(const CMqttBridge&) = delete;
    CMqttBridge& operator=(const CMqttBridge&) = delete;

    // Makes the client, before the host runs. A failure in one line when it cannot
    // (TLS that cannot be set up).
    CFailure Start();
    // Whether the bridge has ended the run itself: the broker refused it, or two
    // modules have one id at the start. The host is to stop then; the run failed. A
    // bridge whose ids other bridges serve runs on, to take them.
    bool Ended() const;
    // For the web page's /metrics: whether the broker has the bridge now, and the
    // messages handed to it since the start.
    struct CStats {
        bool connected = false;
        long long published = 0;
    };
    CStats Stats() const;

    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const override;
    double DueInS() const override;
    void Serve(const CPortWait::CReady& woken) override;
    // Says goodbye to the broker: the modules and the bridge offline.
    void OnStop() override;

private:
    class CImpl;
    std::unique_ptr<CImpl> impl;
};
