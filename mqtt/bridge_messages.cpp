/*
 * Builds the topics and JSON payloads that the MQTT bridge publishes, and parses the ones it
 * receives, without doing any I/O itself. For discovery, a list of entities is made for the bridge
 * or a module, and Announce turns it into retained configs in one of two styles, with Topics
 * naming where they go. The same entity lists and Topics also tell which retained topics a module
 * can have left behind, so publishing and clearing stay in step. Incoming commands go through
 * ParseCommand, whose paths must match those of OutputTopic and CommandFilters.
 */
#include "mqtt/bridge_messages.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/iso_time.h"
#include "protocol/module_identity.h"
#include "protocol/module_output.h"
#include "protocol/reading_field.h"
#include "protocol/state_json.h"
#include "protocol/telemetry_record.h"

namespace {

using json = nlohmann::ordered_json;

// Who published a discovery config: Home Assistant shows it, and names it in its log.
json Origin(const std::string& version) {
    json origin = {{"name", "Nimla"}};
    // An unknown version leaves the key out instead of announcing an empty one.
    if (!version.empty()) {
        origin["sw_version"] = version;
    }
    return origin;
}

using state_json::Utf8;

using EDiscovery = CBridgeMessages::EDiscovery;

// One entity of a device, apart from the style it is announced in.
struct CEntity {
    std::string component;  // sensor, binary_sensor, switch, number
    std::string object;     // temp1, relay2, ...: its id within the device's node
    json config;            // its own options
};

// Part of an entity id as Home Assistant takes it: lower-case letters, digits and
// single underscores, none at either end (an id m-1 gives m_1).
std::string EntitySlug(const std::string& text) {
    std::string slug;
    for (const char c : text) {
        // The cast is needed because tolower is undefined for negative values, which a char of a
        // UTF-8 sequence can have.
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            // A run of other characters becomes one underscore, and none is put at the start:
            // "-M--1." becomes "m_1_" here, and the loop below takes off the last underscore.
            slug += lower;
        } else if (!slug.empty() && slug.back() != '_') {
            slug += '_';
        }
    }
    while (!slug.empty() && slug.back() == '_') {
        slug.pop_back();
    }
    return slug;
}

// Where each style puts a node's configs. An entity's discovery id is its node and
// object in both, which is what lets Home Assistant move it from one to the other.
std::vector<std::string> Topics(EDiscovery style, const std::string& discoveryPrefix,
                                const std::string& node, const std::vector<CEntity>& entities) {
    // The Device style has one topic however many entities there are. The other has one for each
    // entity, in the order of the list, and Announce pairs them by index.
    if (style == EDiscovery::Device) {
        return {discoveryPrefix + "/device/" + node + "/config"};
    }
    std::vector<std::string> topics;
    for (const CEntity& entity : entities) {
        topics.push_back(discoveryPrefix + "/" + entity.component + "/" + node + "/" +
                         entity.object + "/config");
    }
    return topics;
}

// A node's configs in one style; shared holds the options every entity has
// (availability), device and origin aside.
std::vector<CBridgeMessages::CRetained> Announce(EDiscovery style,
                                                 const std::string& discoveryPrefix,
                                                 const std::string& node, const json& device,
                                                 const json& origin, const json& shared,
                                                 const std::vector<CEntity>& entities) {
    const std::vector<std::string> topics = Topics(style, discoveryPrefix, node, entities);
    // Adds the options that do not depend on the style, working on a copy so that the entity
    // itself stays as it was.
    const auto named = [&](const CEntity& entity) {
        json config = entity.config;
        config["name"] = entity.object;
        // Home Assistant keeps an entity's history by its unique_id: the same in both
        // styles and as nimla-cli 1.0 gave it.
        config["unique_id"] = node + "_" + entity.object;
        return config;
    };
    // Each config stands alone here, so each has to repeat the device, the origin and the shared
    // options.
    if (style == EDiscovery::PerEntity) {
        std::vector<CBridgeMessages::CRetained> configs;
        for (std::size_t i = 0; i < entities.size(); ++i) {
            json config = named(entities[i]);
            config["device"] = device;
            config["origin"] = origin;
            config.update(shared);
            configs.push_back({topics[i], config.dump()});
        }
        return configs;
    }
    json components = json::object();
    for (const CEntity& entity : entities) {
        // With no component in the topic, the platform key tells Home Assistant what kind of
        // entity this is.
        json config = {{"platform", entity.component}};
        config.update(named(entity));
        // In place of object_id, deprecated in 2025.10 and gone in 2026.4.
        config["default_entity_id"] =
            entity.component + "." + EntitySlug(node + "_" + entity.object);
        components[entity.object] = config;
    }
    // In this style the device, origin and shared options stand once at the top and hold for the
    // components below.
    json config = {{"device", device}, {"origin", origin}};
    config.update(shared);
    config["components"] = components;
    return {{topics.front(), config.dump()}};
}

// The bridge's one entity: when it dies its sensor says so, and its modules' entities
// are unavailable through their availability.
std::vector<CEntity> BridgeEntities(const std::string& statusTopic) {
    return {{"binary_sensor", "status",
             json{{"state_topic", statusTopic},
                  {"payload_on", "online"},
                  {"payload_off", "offline"},
                  {"device_class", "connectivity"},
                  {"entity_category", "diagnostic"}}}};
}

// The module's entities: one for each reading, relay and the PWM.
std::vector<CEntity> ModuleEntities(const CBridgeMessages& messages, const std::string& id) {
    std::vector<CEntity> entities;
    using EKind = CReadingField::EKind;
    for (const CReadingField& field : CReadingField::All()) {
        // The readings share one state topic, and the template picks each out of its JSON by name:
        // temp1 gives {{ value_json.temp1 }}. A field's name must therefore be the key that the
        // state payload uses.
        json config = {{"state_topic", messages.Topic(id, "state")},
                       {"value_template", std::string("{{ value_json.") + field.name + " }}"}};
        if (field.kind != EKind::Input) {
            // As the module writes it: else Home Assistant picks one by device class.
            config["suggested_display_precision"] = field.Fractional() ? 3 : 0;
        }
        switch (field.kind) {
            case EKind::Input:
                // Home Assistant compares these with the text the template renders, so they are
                // strings and not numbers.
                config["payload_on"] = "1";
                config["payload_off"] = "0";
                entities.push_back({"binary_sensor", field.name, config});
                // An input has been added as a binary_sensor, so this goes on to the next field; a
                // break would add it a second time as a sensor below.
                continue;
            case EKind::Temperature:
                config["device_class"] = "temperature";
                config["unit_of_measurement"] = field.Unit();
                config["state_class"] = "measurement";
                break;
            case EKind::Analog:
                config["state_class"] = "measurement";
                break;
            case EKind::Counter:
                // With total_increasing, Home Assistant takes a drop in the value as a counter
                // that started again, not as a negative amount.
                config["state_class"] = "total_increasing";
                break;
            case EKind::Clock:
                config["entity_category"] = "diagnostic";
                break;
        }
        entities.push_back({"sensor", field.name, config});
    }
    for (const CModuleOutput& output : CModuleOutput::All()) {
        if (output.kind == CModuleOutput::EKind::Relay) {
            // Commands go to the state topic with /set behind it. The payloads are the output's
            // own texts for 1 and 0, so that the switch follows the outputs table.
            entities.push_back({"switch",
                                output.name,
                                {{"command_topic", messages.OutputTopic(id, output) + "/set"},
                                 {"state_topic", messages.OutputTopic(id, output)},
                                 {"payload_on", output.Text(1)},
                                 {"payload_off", output.Text(0)}}});
        } else {
            // The limits come from the same table row that ParseCommand reads a duty with, so the
            // slider and the refusal text agree.
            entities.push_back({"number",
                                output.name,
                                {{"command_topic", messages.OutputTopic(id, output) + "/set"},
                                 {"state_topic", messages.OutputTopic(id, output)},
                                 {"min", output.low},
                                 {"max", output.high},
                                 {"step", 1},
                                 {"unit_of_measurement", "%"},
                                 {"mode", "slider"}}});
        }
    }
    return entities;
}

}  // namespace

// Replaces one character for one, so "LS 12/A" becomes "ls_12_a", and the topic characters /, +
// and # cannot get into an id. Unlike EntitySlug it keeps hyphens and runs of underscores. Applied
// to its own result it changes nothing, which BridgeInfoIds uses as its test of an id.
std::string CBridgeMessages::IdFromSerial(const std::string& serialNumber) {
    std::string id;
    for (const char c : serialNumber) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                          c == '_' || c == '-';
        id += kept ? lower : '_';
    }
    return id;
}

// Both prefixes are given without a slash at the end, since every topic adds its own.
CBridgeMessages::CBridgeMessages(std::string topicPrefix, std::string haPrefix, std::string bridge,
                                 std::string programVersion, EDiscovery discoveryStyle)
    : prefix(std::move(topicPrefix)),
      discoveryPrefix(std::move(haPrefix)),
      bridgeId(std::move(bridge)),
      version(std::move(programVersion)),
      style(discoveryStyle) {}

std::string CBridgeMessages::StatusTopic() const {
    return prefix + "/bridge/" + bridgeId + "/status";
}

std::string CBridgeMessages::BridgeInfoTopic() const {
    return prefix + "/bridge/" + bridgeId + "/info";
}

// An MQTT broker keeps one connection per client id and drops the older one, so bridges that run
// at the same time on a broker need different bridge ids.
std::string CBridgeMessages::ClientId() const {
    return "nimla-" + bridgeId;
}

std::string CBridgeMessages::BridgeInfoJson(const std::string& version,
                                            const std::vector<std::string>& ids,
                                            const std::map<std::string, std::int64_t>& claims) {
    return json{{"version", version}, {"modules", ids}, {"claims", claims}}.dump();
}

std::map<std::string, std::int64_t> CBridgeMessages::BridgeInfoClaims(const std::string& payload) {
    std::map<std::string, std::int64_t> claims;
    // With exceptions turned off, a payload that does not parse gives a discarded value, which is
    // not an object; an empty or broken message thus yields no claims.
    const json parsed = json::parse(payload, nullptr, false);
    if (!parsed.is_object()) {
        return claims;
    }
    if (parsed.contains("claims") && parsed["claims"].is_object()) {
        for (const auto& [id, since] : parsed["claims"].items()) {
            // An entry whose time is not an integer is passed over; if modules lists its id, the
            // loop below still adds it with time 0.
            if (since.is_number_integer() && !id.empty()) {
                claims[id] = since.get<std::int64_t>();
            }
        }
    }
    for (const std::string& id : BridgeInfoIds(payload)) {
        // emplace leaves a time already read alone: modules ["7","8"] with claims {"7":100} gives
        // 7 the time 100 and 8 the time 0.
        claims.emplace(id, 0);
    }
    return claims;
}

std::string CBridgeMessages::ProbeTopic() const {
    return prefix + "/bridge/" + bridgeId + "/probe";
}

std::string CBridgeMessages::ProbePayload(const std::string& run, int round) {
    return run + " " + std::to_string(round);
}

// Returns 0 for a payload that is not a probe of this run, so rounds have to count from 1. With
// run "ab", "ab 12" gives 12, while "abc 1" and "ab 12x" give 0.
int CBridgeMessages::ProbeRound(const std::string& payload, const std::string& run) {
    // The length is tested first, so that the separator can be read and at least one character is
    // left for the number.
    if (payload.size() <= run.size() + 1 || payload.compare(0, run.size(), run) != 0 ||
        payload[run.size()] != ' ') {
        return 0;
    }
    int round = 0;
    const char* first = payload.data() + run.size() + 1;
    const char* last = payload.data() + payload.size();
    const auto [end, error] = std::from_chars(first, last, round);
    // All of the rest must be the number: trailing text, a value too large for an int, 0 and
    // negative numbers all give 0.
    return error == std::errc() && end == last && round > 0 ? round : 0;
}

// An id is kept only if IdFromSerial would leave it as it is: "ls-12" passes, "LS-12" and "a/b" do
// not. Order and duplicates stay as they were in the payload; one that does not parse gives an
// empty list.
std::vector<std::string> CBridgeMessages::BridgeInfoIds(const std::string& payload) {
    std::vector<std::string> ids;
    const json parsed = json::parse(payload, nullptr, false);
    if (parsed.is_object() && parsed.contains("modules") && parsed["modules"].is_array()) {
        for (const json& id : parsed["modules"]) {
            // Only ids this bridge could have served: nothing else is cleared.
            if (id.is_string() && !id.get<std::string>().empty() &&
                IdFromSerial(id.get<std::string>()) == id.get<std::string>()) {
                ids.push_back(id.get<std::string>());
            }
        }
    }
    return ids;
}

// Lists where retained messages of a module can stand: its own topics, its outputs' states and its
// discovery configs. The /set topics are not among them. A new retained topic has to be added here
// too, or it is missed by whoever works from this list.
std::vector<std::string> CBridgeMessages::RetainedTopics(const std::string& id) const {
    std::vector<std::string> topics;
    for (const char* leaf : {"availability", "info", "state"}) {
        topics.push_back(Topic(id, leaf));
    }
    for (const CModuleOutput& output : CModuleOutput::All()) {
        topics.push_back(OutputTopic(id, output));
    }
    // Both styles: whichever an earlier run used.
    for (const EDiscovery each : {EDiscovery::Device, EDiscovery::PerEntity}) {
        for (const std::string& topic :
             Topics(each, discoveryPrefix, "nimla_" + id, ModuleEntities(*this, id))) {
            topics.push_back(topic);
        }
    }
    return topics;
}

std::string CBridgeMessages::Topic(const std::string& id, const std::string& leaf) const {
    return prefix + "/" + id + "/" + leaf;
}

// With prefix P, relay 2 of module 7 is at P/7/relay/2, while the PWM goes by its name in the
// outputs table. CommandFilters and ParseCommand spell these paths out themselves, so a change
// here has to be made there as well.
std::string CBridgeMessages::OutputTopic(const std::string& id, const CModuleOutput& output) const {
    return output.kind == CModuleOutput::EKind::Relay
               ? Topic(id, "relay/" + std::to_string(output.number))
               : Topic(id, output.name);
}

std::vector<std::string> CBridgeMessages::CommandFilters(
    const std::vector<std::string>& ids) const {
    std::vector<std::string> filters;
    for (const std::string& id : ids) {
        // The + stands for exactly one topic level, so one filter covers the relays; it also lets
        // through numbers that do not exist, which ParseCommand refuses.
        filters.push_back(Topic(id, "relay/+/set"));
        filters.push_back(Topic(id, "pwm/set"));
    }
    return filters;
}

// Home Assistant publishes online and offline here for itself, by default at homeassistant/status.
std::string CBridgeMessages::HomeAssistantStatusTopic() const {
    return discoveryPrefix + "/status";
}

std::string CBridgeMessages::StateJson(const CTelemetryRecord& record, std::int64_t hostMs) {
    return state_json::Of(record, hostMs);
}

std::string CBridgeMessages::InfoJson(const CModuleIdentity& identity,
                                      const std::string& port) const {
    json info = {{"module", "Lu-Sen"}};
    // Until the module has been identified, both keys are left out instead of being sent empty.
    // Utf8 is applied because dump throws on a string that is not valid UTF-8.
    if (identity.matched) {
        info["serial"] = Utf8(identity.serialNumber);
        info["firmware"] = Utf8(identity.firmware);
    }
    info["port"] = port;
    info["bridge"] = bridgeId;
    return info.dump();
}

// This string is both the bridge device's identifier and the via_device of its modules, which is
// how Home Assistant links them. It is also part of the discovery topic and the unique_id, so
// changing it makes a new device and leaves the old retained config behind.
std::string CBridgeMessages::BridgeNode() const {
    return "nimla_bridge_" + bridgeId;
}

CBridgeMessages::CRetained CBridgeMessages::BridgeDiscovery() const {
    return BridgeDiscovery(style);
}

CBridgeMessages::CRetained CBridgeMessages::BridgeDiscovery(EDiscovery in) const {
    json device = {{"identifiers", json::array({BridgeNode()})},
                   {"name", "Nimla bridge " + bridgeId},
                   {"model", "nimla-cli mqtt"},
                   {"manufacturer", "Nimla"}};
    if (!version.empty()) {
        device["sw_version"] = version;
    }
    // The bridge has a single entity, so either style gives exactly one config and front() has
    // something to return. No availability is shared: the sensor has to go on showing offline when
    // the bridge is gone.
    return Announce(in, discoveryPrefix, BridgeNode(), device, Origin(version), json::object(),
                    BridgeEntities(StatusTopic()))
        .front();
}

// An empty id stands for the bridge itself, any other for a module.
std::vector<std::string> CBridgeMessages::StyleTopics(const std::string& id, EDiscovery in) const {
    return id.empty() ? Topics(in, discoveryPrefix, BridgeNode(), BridgeEntities(StatusTopic()))
                      : Topics(in, discoveryPrefix, "nimla_" + id, ModuleEntities(*this, id));
}

std::vector<std::string> CBridgeMessages::OtherStyleTopics(const std::string& id) const {
    return StyleTopics(id,
                       style == EDiscovery::Device ? EDiscovery::PerEntity : EDiscovery::Device);
}

// Home Assistant takes this payload on an old discovery topic as notice that the entity is about
// to move to the other style, so it keeps the entity when the old config is cleared.
std::string CBridgeMessages::MigrationPayload() {
    return json{{"migrate_discovery", true}}.dump();
}

bool CBridgeMessages::IsMigration(const std::string& payload) {
    const json parsed = json::parse(payload, nullptr, false);
    // The key must be the only one, so a full config is not mistaken for the notice; its value is
    // not looked at.
    return parsed.is_object() && parsed.size() == 1 && parsed.contains("migrate_discovery");
}

std::vector<CBridgeMessages::CRetained> CBridgeMessages::Discovery(
    const std::string& id, const CModuleIdentity& identity) const {
    return Discovery(id, identity, style);
}

std::vector<CBridgeMessages::CRetained> CBridgeMessages::Discovery(const std::string& id,
                                                                   const CModuleIdentity& identity,
                                                                   EDiscovery in) const {
    json device = {{"identifiers", json::array({"nimla_" + id})},
                   {"name", "Nimla " + id},
                   {"model", "Lu-Sen"},
                   {"manufacturer", "Nimla"},
                   {"via_device", BridgeNode()}};
    if (identity.matched) {
        device["serial_number"] = Utf8(identity.serialNumber);
        device["sw_version"] = Utf8(identity.firmware);
    }
    // With mode all, an entity is available only while both topics say online. A module's own
    // retained availability may still say online after the bridge has died, and the bridge's
    // status then makes the entity unavailable.
    const json shared = {
        {"availability",
         json::array({json{{"topic", StatusTopic()}}, json{{"topic", Topic(id, "availability")}}})},
        {"availability_mode", "all"}};
    return Announce(in, discoveryPrefix, "nimla_" + id, device, Origin(version), shared,
                    ModuleEntities(*this, id));
}

// Fills *command only when the topic and payload have both been accepted; a refusal leaves it as
// it was. The id is returned as the topic has it, without a check that this bridge serves it.
CFailure CBridgeMessages::ParseCommand(const std::string& topic, const std::string& payload,
                                       CCommand* command) const {
    const auto refused = [](const std::string& why) {
        return CFailure(CFailure::EKind::Invalid, why);
    };
    // P/<id>/relay/<n>/set or P/<id>/pwm/set
    const std::string head = prefix + "/";
    // rfind from position 0 can match only at the start, so this asks whether the topic begins
    // with the prefix and its slash.
    if (topic.rfind(head, 0) != 0) {
        return refused("not a topic of this bridge");
    }
    const std::string rest = topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    // A slash at 0 means an empty id, as in P//pwm/set.
    if (slash == std::string::npos || slash == 0) {
        return refused("no module id in the topic");
    }
    CCommand parsed;
    parsed.id = rest.substr(0, slash);
    const std::string what = rest.substr(slash + 1);
    if (what == "pwm/set") {
        const CModuleOutput& pwm = CModuleOutput::Pwm();
        if (!pwm.Read(payload, &parsed.value)) {
            return refused("the duty must be a whole number " + std::to_string(pwm.low) + " to " +
                           std::to_string(pwm.high));
        }
        parsed.output = &pwm;
    } else if (what.size() > 10 && what.rfind("relay/", 0) == 0 &&
               what.compare(what.size() - 4, 4, "/set") == 0) {
        // "relay/" has 6 characters and "/set" has 4, so the number is what lies between:
        // "relay/2/set" has 11 and leaves "2". The size test above keeps out "relay/set", where
        // both parts would share the slash and size - 10 would wrap round.
        int relay = 0;
        if (!CModuleOutput::ReadWhole(what.substr(6, what.size() - 10), 1,
                                      CModuleOutput::kRelayCount, &relay)) {
            return refused("there are relays 1 to " + std::to_string(CModuleOutput::kRelayCount));
        }
        // The number has to be checked before this lookup, since its result is used at once
        // through the pointer.
        parsed.output = CModuleOutput::Relay(relay);
        if (!parsed.output->Read(payload, &parsed.value)) {
            return refused("a relay takes ON, OFF, 1 or 0");
        }
    } else {
        return refused("not a command topic (relay/1/set to relay/4/set, pwm/set)");
    }
    *command = parsed;
    return {};
}
