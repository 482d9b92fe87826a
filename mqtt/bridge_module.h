#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "control/module_session.h"
#include "mqtt/discovery_check.h"
#include "protocol/module_output.h"

class CBridgeMessages;
class CBrokerLink;

// One module on its port as the bridge serves it: its state and availability, its
// outputs and identity, each published under the module's id while the bridge serves
// that id, and the commands for the id taken to its session. Which ids the bridge
// serves is the bridge's to decide (its claims): it sets `serving` and calls PublishAll
// when it starts.
class CBridgeModule : public IModuleSessionEvents {
public:
    using Clock = std::chrono::steady_clock;
    using FSay = std::function<void(const std::string&)>;

    struct CContext {
        CBrokerLink& link;
        const CBridgeMessages& messages;
        FSay say;
        bool discovery = true;
        bool restoreOutputs = false;  // see CMqttBridge::CSettings
        // A module without an id named itself: the bridge claims it under that id once it
        // has taken the ids of the start.
        std::function<void(CBridgeModule&, const std::string& id)> onNamed;
    };

    CBridgeModule(const CContext& context, CModuleSession& hosted);

    // The session's events.
    void OnFrame(const CTelemetryRecord& record) override;
    void OnIdentity(const CModuleIdentity& identity) override;
    void OnSilent() override;
    void OnSpeaking() override;
    void OnLost() override;
    void OnReopened() override;
    void OnWritten(const CModuleOutput& output, int value) override;
    void OnMerged(const CModuleOutput& output, long count) override;

    std::string Label() const { return session.Port().Label(); }
    // Everything, as the bridge starts serving the id: its info, its discovery, its
    // outputs, its availability, then its latest state.
    void PublishAll();
    // Its discovery, when on and the look at the broker is done.
    void Announce();
    // Availability changes are published while serving; Finish says offline.
    void SetOnline(bool now);
    // Serving ends: the id's topics are another bridge's now.
    void StopServing();
    // A command for the id, straight to the session's slot for output; shown names the
    // command's topic in the line said when it is not taken.
    void Command(const CModuleOutput& output, int value, const std::string& shown);

    CModuleSession& session;  // the host's
    std::string id;           // empty: not named yet
    bool twin = false;        // another port of this bridge has its id: never served
    bool serving = false;     // the bridge publishes under id and takes its commands
    // This bridge's claim to id (bridge_claims.h): 0 none yet; back once it came back
    // from the broker on this connection, at backAt; settleSeen once the bridge has
    // decided on it after it settled; winnerSaid, the other bridge last said to serve id.
    struct CClaim {
        std::int64_t ms = 0;
        bool back = false;
        Clock::time_point backAt;
        bool settleSeen = false;
        std::string winnerSaid;
    } claim;
    CDiscoveryCheck check;

private:
    void PublishInfo();
    void PublishOutput(const CModuleOutput& output, int value);

    CContext context;
    bool online = false;         // frames come
    bool infoPublished = false;  // for the identity the session holds
    std::string state;           // the latest state message since the port opened
    // The value last commanded for each output (CModuleOutput's rows), -1 never: what
    // --restore-outputs sends the module again after it (re)opens.
    CModuleOutput::CValues commanded = CModuleOutput::Unknown();
};
