#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/failure.h"

class CModuleOutput;
class CModuleIdentity;
class CTelemetryRecord;

// What the MQTT bridge publishes and what it accepts, apart from any broker: topic
// names, payloads, Home Assistant's discovery entries and the parsing of commands.
// P is the topic prefix (one or more levels), B the bridge's id, <id> a module's id:
//
//   P/bridge/B/status          online | offline (the last will)
//   P/bridge/B/info            {"version":"1.0.0","modules":["000123"],
//                               "claims":{"000123":1766000000000,"000124":1766000000001}}
//   P/bridge/B/probe           not retained: "<run> <n>", which the bridge sends itself
//   P/<id>/availability        online | offline
//   P/<id>/info                {"module":"Lu-Sen","serial":"000123","firmware":"1.2",
//                               "port":"COM5","bridge":"B"}
//   P/<id>/state               the CSV row of a frame as JSON
//   P/<id>/relay/<n>           ON | OFF, the state last written to relay n since the
//                              port opened; None (not known) before
//   P/<id>/pwm                 0 to 100, the duty last written; None before
//   P/<id>/relay/<n>/set       a command: ON, OFF (any case), 1 or 0
//   P/<id>/pwm/set             a command: a whole number 0 to 100
class CBridgeMessages {
public:
    // A module's id from its serial number: lower case, every character outside
    // [a-z0-9_-] as '_'.
    static std::string IdFromSerial(const std::string& serialNumber);

    // How the entities are announced to Home Assistant: one config per device
    // (D/device/<node>/config, Home Assistant 2024.12 and later), or one per entity
    // (D/<component>/<node>/<object>/config, 2024.2 and later; nimla-cli 1.0's way).
    // Both give an entity the same discovery id and unique_id, so Home Assistant can
    // move it from one to the other and keep its history.
    enum class EDiscovery { Device, PerEntity };

    // version: the program's, in each discovery config's origin.
    CBridgeMessages(std::string prefix, std::string discoveryPrefix, std::string bridgeId,
                    std::string version = "", EDiscovery style = EDiscovery::Device);

    // The bridge's own topics, and its MQTT client id ("nimla-B"): several bridges
    // share a broker, each with its own.
    std::string StatusTopic() const;
    std::string BridgeInfoTopic() const;
    std::string ClientId() const;
    // {"version":"1.0.0","modules":["000123"],"claims":{"000123":1766000000000}}: the
    // ids this bridge serves now, and those it claims (bridge_claims.h), with when.
    static std::string BridgeInfoJson(const std::string& version,
                                      const std::vector<std::string>& ids,
                                      const std::map<std::string, std::int64_t>& claims = {});
    // The served ids of a BridgeInfoJson; empty for anything else.
    static std::vector<std::string> BridgeInfoIds(const std::string& payload);
    // Its claims; a served id without one (a bridge of an earlier version) as claimed
    // at 0. Empty for anything else.
    static std::map<std::string, std::int64_t> BridgeInfoClaims(const std::string& payload);
    // A message to the bridge itself: the broker handles a client's messages in order,
    // so once it comes back, the retained messages of the subscriptions made before it
    // have all come. Its payload names the run, so that nobody else's ends a look.
    std::string ProbeTopic() const;
    static std::string ProbePayload(const std::string& run, int round);
    // The round of a probe of this run; 0 for anything else.
    static int ProbeRound(const std::string& payload, const std::string& run);
    // Every retained topic the bridge publishes for a module, discovery included: what
    // is cleared when it serves the module no more.
    std::vector<std::string> RetainedTopics(const std::string& id) const;
    std::string Topic(const std::string& id, const std::string& leaf) const;
    // Where an output's state is published: relay/N for relay N, its name for another.
    std::string OutputTopic(const std::string& id, const CModuleOutput& output) const;
    // What the bridge subscribes to for its modules' commands, and no other's; and
    // Home Assistant's status (when discovery is on).
    std::vector<std::string> CommandFilters(const std::vector<std::string>& ids) const;
    std::string HomeAssistantStatusTopic() const;

    // {"host_time":"2026-12-16T10:20:30.123Z","module_time":41,"temp1":21.500,...}: the
    // CSV row's fields, names and texts; a reading beyond float's range is null.
    static std::string StateJson(const CTelemetryRecord& record, std::int64_t hostMs);
    // The module's own texts as JSON strings, whatever bytes they hold (none before it
    // has named itself), and the bridge that serves it.
    std::string InfoJson(const CModuleIdentity& identity, const std::string& port) const;

    struct CRetained {
        std::string topic;
        std::string payload;
    };
    // The module's discovery in the style given (else the one chosen at construction):
    // one config, or one for each entity. Its device is reached through the bridge's
    // (via_device).
    std::vector<CRetained> Discovery(const std::string& id, const CModuleIdentity& identity) const;
    std::vector<CRetained> Discovery(const std::string& id, const CModuleIdentity& identity,
                                     EDiscovery in) const;
    // The bridge as a device of its own, "Nimla bridge B", with a connectivity sensor on
    // its status.
    CRetained BridgeDiscovery() const;
    CRetained BridgeDiscovery(EDiscovery in) const;
    std::string BridgeNode() const;  // its device's identifier
    // The discovery topics of a style for a module ("" for the bridge itself); of the
    // other style than the one chosen: where an earlier run, or nimla-cli 1.0, may have
    // left configs that are moved.
    std::vector<std::string> StyleTopics(const std::string& id, EDiscovery in) const;
    std::vector<std::string> OtherStyleTopics(const std::string& id) const;
    // What tells Home Assistant that an entity's config moves to another topic: sent on
    // the old topic before the new config is.
    static std::string MigrationPayload();
    static bool IsMigration(const std::string& payload);

    // A command received on topic: an output of the outputs table and the value it
    // takes, as the session writes it. An Invalid failure saying what was wrong when the
    // topic or the payload is none the bridge takes; *command is then left as it was.
    struct CCommand {
        std::string id;
        const CModuleOutput* output = nullptr;
        int value = 0;
    };
    CFailure ParseCommand(const std::string& topic, const std::string& payload,
                          CCommand* command) const;

private:
    std::string prefix;
    std::string discoveryPrefix;
    std::string bridgeId;
    std::string version;
    EDiscovery style;
};
