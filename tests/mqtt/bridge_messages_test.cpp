/*
 * Checks the topics and JSON payloads that CBridgeMessages builds for MQTT and Home Assistant, and
 * how it reads commands and bridge info back. Two shared constant instances differ only in
 * discovery style, so many tests build the same entities both ways and compare them. Payloads are
 * mostly parsed again with nlohmann::json, and discovery configs then pass through common helpers
 * that hold them against a table of the keys each platform takes. The command tests go the other
 * way, from topic and payload to a row of the outputs table.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/bridge_messages.h"
#include "protocol/module_output.h"
#include "protocol/module_identity.h"
#include "protocol/telemetry_record.h"

namespace {

// With no style given, Discovery makes one config for the whole device; kPerEntity below names the
// other style.
const CBridgeMessages kMessages("nimla", "homeassistant", "pc1", "1.2.3");

TEST(BridgeMessages, IdsFromSerialNumbers) {
    EXPECT_EQ(CBridgeMessages::IdFromSerial("000123"), "000123");
    EXPECT_EQ(CBridgeMessages::IdFromSerial("AB-12_x"), "ab-12_x");
    // Each byte that cannot stay becomes one underscore, with no merging: the dot and the byte E9
    // give the two at the end. The slash, plus and hash must go because MQTT gives them a meaning
    // in topics and filters.
    EXPECT_EQ(CBridgeMessages::IdFromSerial("a/b+c#d e.\xE9"), "a_b_c_d_e__");
    EXPECT_EQ(CBridgeMessages::IdFromSerial("COM5"), "com5");
}

// The state is the CSV row: the same names, the same fixed texts.
TEST(BridgeMessages, StateIsTheCsvRowAsJson) {
    // The readings are exact in binary floating point, so the three decimals expected below
    // involve no rounding. Array index n shows up as name n + 1: inputs[1] and inputs[4] are in2
    // and in5.
    CTelemetryRecord r;
    r.time = 41;
    r.temperature[0] = 21.5f;
    r.temperature[1] = 19.75f;
    r.adc[0] = 1.25f;
    r.impulses = 7;
    r.inputs[1] = r.inputs[4] = 1;
    // The time is in milliseconds since 1970, UTC: 1797416430 seconds is 10:20:30 on 16 December
    // 2026, and the remaining 123 become the fraction.
    const std::string state = CBridgeMessages::StateJson(r, 1797416430123LL);
    EXPECT_EQ(state,
              "{\"host_time\":\"2026-12-16T10:20:30.123Z\",\"module_time\":41,\"temp1\":21.500,"
              "\"temp2\":19.750,\"adc1\":1.250,\"adc2\":0.000,\"impulses\":7,\"in1\":0,\"in2\":1,"
              "\"in3\":0,\"in4\":0,\"in5\":1}");
    EXPECT_TRUE(nlohmann::json::accept(state));
    // A reading beyond float's range has no JSON number: it is null, the rest stays.
    r.temperature[0] = std::numeric_limits<float>::infinity();
    // Parsing is a check in itself, as a bare inf in the text would make parse throw.
    const auto parsed = nlohmann::json::parse(CBridgeMessages::StateJson(r, 0));
    EXPECT_TRUE(parsed["temp1"].is_null());
    EXPECT_EQ(parsed["impulses"], 7);
}

// Whatever bytes the module names itself with, the info is valid JSON holding them.
TEST(BridgeMessages, InfoHoldsAnySerialNumber) {
    CModuleIdentity identity;
    identity.matched = true;
    // The serial number mixes a quote, a backslash, two control characters and the byte FF, which
    // is not valid UTF-8 on its own. Passing it through "%s" keeps it plain data and cuts it to
    // the size of the field.
    std::snprintf(identity.serialNumber, sizeof identity.serialNumber, "%s", "a\"b\\c\x01\x1f\xff");
    std::snprintf(identity.firmware, sizeof identity.firmware, "%s", "1.2");
    const std::string info = kMessages.InfoJson(identity, "COM5");
    // This looks at the raw text because the order of the keys is lost in parsing: nlohmann::json
    // keeps an object's keys sorted. Searching with rfind from position 0 can match only at the
    // very start.
    EXPECT_EQ(info.rfind("{\"module\":\"Lu-Sen\",\"serial\":", 0), 0u) << info;
    const auto parsed = nlohmann::json::parse(info);
    // The byte FF comes back as C3 BF, the UTF-8 form of U+00FF: the byte's value is taken as the
    // code point.
    EXPECT_EQ(parsed["serial"], "a\"b\\c\x01\x1f\xC3\xBF");
    EXPECT_EQ(parsed["firmware"], "1.2");
    EXPECT_EQ(parsed["port"], "COM5");
}

// What Home Assistant's MQTT platforms take, as its MQTT documentation lists them:
// a key of none of these would be dropped with a warning, or the config refused.
struct PlatformKeys {
    std::set<std::string> required;
    // Has to list the required keys as well, since ExpectValidEntity looks up every key of an
    // entity here.
    std::set<std::string> allowed;
};

// Built once, on the first call, and shared afterwards, so the references handed out stay valid
// for the whole run.
const std::map<std::string, PlatformKeys>& Platforms() {
    static const std::set<std::string> kEntity = {
        "name",         "unique_id",         "device",         "origin",
        "availability", "availability_mode", "entity_category"};
    // Takes its set by value, so that the keys common to all platforms can be merged into the
    // copy. kEntity is static and needs no capture.
    const auto with = [](std::set<std::string> keys) {
        keys.insert(kEntity.begin(), kEntity.end());
        return keys;
    };
    static const std::map<std::string, PlatformKeys> kPlatforms = {
        {"sensor",
         {{"state_topic"},
          with({"state_topic", "value_template", "device_class", "unit_of_measurement",
                "state_class", "suggested_display_precision"})}},
        {"binary_sensor",
         {{"state_topic"},
          with({"state_topic", "value_template", "payload_on", "payload_off", "device_class"})}},
        {"switch",
         {{"command_topic"},
          with({"command_topic", "state_topic", "payload_on", "payload_off", "value_template"})}},
        {"number",
         {{"command_topic"},
          with({"command_topic", "state_topic", "min", "max", "step", "mode", "unit_of_measurement",
                "value_template"})}},
    };
    return kPlatforms;
}

// An entity id as Home Assistant takes it: domain.object, lower-case letters, digits
// and single underscores, none at either end.
const std::regex kEntityId("(?!_)(?!.*__)[a-z0-9_]+[a-z0-9]\\.(?!_)(?!.*__)[a-z0-9_]*[a-z0-9]");

// Checks one entity's config against its platform; where says which.
void ExpectValidEntity(const std::string& platform, const nlohmann::json& entity,
                       const std::string& where) {
    // An ASSERT leaves only this function, and the caller carries on with its next entity. It has
    // to come before at(), which throws for a platform the table does not have.
    ASSERT_EQ(Platforms().count(platform), 1u) << where << ": platform " << platform;
    const PlatformKeys& keys = Platforms().at(platform);
    for (const auto& key : keys.required) {
        EXPECT_TRUE(entity.contains(key)) << where << ": no " << key;
    }
    for (const auto& [key, value] : entity.items()) {
        EXPECT_EQ(keys.allowed.count(key), 1u) << where << ": " << key;
    }
    // Deprecated by Home Assistant 2025.10, gone in 2026.4.
    EXPECT_FALSE(entity.contains("object_id")) << where;
    // An entity without a device_class gives "" here and skips the unit check.
    if (entity.value("device_class", "") == "temperature") {
        // The degree sign is written as its two UTF-8 bytes. The C stands in a literal of its own
        // because a hex escape takes in every hex digit that follows, and C is one.
        EXPECT_EQ(entity["unit_of_measurement"],
                  "\xC2\xB0"
                  "C")
            << where;
    }
}

// The module's identity as the simulator gives it.
CModuleIdentity Identity() {
    // ExpectModuleDevice repeats these texts as serial_number and sw_version, so the two have to
    // change together.
    CModuleIdentity identity;
    identity.matched = true;
    std::snprintf(identity.serialNumber, sizeof identity.serialNumber, "%s", "000123");
    std::snprintf(identity.firmware, sizeof identity.firmware, "%s", "1.2");
    return identity;
}

// Takes the same prefixes, bridge id and version as kMessages, so any difference between the two
// outputs comes from the style alone.
const CBridgeMessages kPerEntity("nimla", "homeassistant", "pc1", "1.2.3",
                                 CBridgeMessages::EDiscovery::PerEntity);

// The device block, origin and availability every entity of module 000123 shares.
void ExpectModuleDevice(const nlohmann::json& config, const std::string& where) {
    // With "all", Home Assistant shows an entity as available only while both topics below say so:
    // the bridge's status and the module's own availability.
    EXPECT_EQ(config["availability_mode"], "all") << where;
    EXPECT_EQ(config["availability"][0]["topic"], "nimla/bridge/pc1/status") << where;
    EXPECT_EQ(config["availability"][1]["topic"], "nimla/000123/availability") << where;
    EXPECT_EQ(config["device"]["identifiers"][0], "nimla_000123") << where;
    EXPECT_EQ(config["device"]["model"], "Lu-Sen") << where;
    EXPECT_EQ(config["device"]["serial_number"], "000123") << where;
    EXPECT_EQ(config["device"]["sw_version"], "1.2") << where;
    // Has to equal the identifier in the bridge's own discovery config, since that is how Home
    // Assistant hangs the module under the bridge. BridgeIsADeviceWithItsStatus checks the other
    // end.
    EXPECT_EQ(config["device"]["via_device"], "nimla_bridge_pc1") << where;
    EXPECT_EQ(config["origin"], nlohmann::json({{"name", "Nimla"}, {"sw_version", "1.2.3"}}))
        << where;
}

// The per-entity style, as nimla-cli 1.0 announced a module (without object_id).
TEST(BridgeMessages, PerEntityDiscoveryHasOneConfigForEachReadingRelayAndThePwm) {
    const auto configs = kPerEntity.Discovery("000123", Identity());
    std::set<std::string> topics;
    std::set<std::string> uniqueIds;
    // The first group is the platform and the second the object. The unique_id has to end in that
    // same object, so relay1 in the topic goes with nimla_000123_relay1.
    const std::regex kTopic("homeassistant/([a-z_]+)/nimla_000123/([a-z0-9_]+)/config");
    for (const auto& config : configs) {
        // The matches point into config.topic rather than copying it; they hold because config
        // refers to an element of configs, which outlives the loop.
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(config.topic, parts, kTopic)) << config.topic;
        topics.insert(config.topic);
        const auto entity = nlohmann::json::parse(config.payload);
        uniqueIds.insert(entity["unique_id"].get<std::string>());
        EXPECT_EQ(entity["unique_id"], "nimla_000123_" + parts[2].str());
        ExpectModuleDevice(entity, config.topic);
        ExpectValidEntity(parts[1], entity, config.topic);
    }
    // Eleven readings, as many as the state has fields besides host_time, then four relays and the
    // PWM: 16 configs.
    EXPECT_EQ(configs.size(), 11u + 4u + 1u);
    // A set drops duplicates, so equal sizes here and below mean that no topic and no unique_id
    // occurs twice.
    EXPECT_EQ(topics.size(), configs.size());
    EXPECT_EQ(uniqueIds.size(), configs.size());
}

// One config for the module (Home Assistant 2024.12 and later), holding each entity
// under the discovery id and unique_id the per-entity style gives it: Home Assistant
// can move an entity between the two and keep its history.
TEST(BridgeMessages, DeviceDiscoveryHoldsTheSameEntitiesInOneConfig) {
    const auto configs = kMessages.Discovery("000123", Identity());
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].topic, "homeassistant/device/nimla_000123/config");
    const auto device = nlohmann::json::parse(configs[0].payload);
    // Nothing but shared keys may stand at the top level; a state_topic there, for instance, would
    // fail.
    for (const auto& [key, value] : device.items()) {
        static const std::set<std::string> kShared = {"device", "origin", "components",
                                                      "availability", "availability_mode"};
        EXPECT_EQ(kShared.count(key), 1u) << key;
    }
    ExpectModuleDevice(device, "the device config");
    std::map<std::string, nlohmann::json> perEntity;
    for (const auto& config : kPerEntity.Discovery("000123", Identity())) {
        perEntity[config.topic] = nlohmann::json::parse(config.payload);
    }
    // Equal counts, together with the lookup of each component's topic below, make the match one
    // to one: object names are unique within components, so no two components can land on the same
    // per-entity config.
    ASSERT_EQ(device["components"].size(), perEntity.size());
    for (const auto& [object, component] : device["components"].items()) {
        const std::string platform = component.value("platform", "");
        // Rebuilds the topic the per-entity style would use, as there the platform and the object
        // are told by the topic and not by the payload.
        const std::string topic =
            "homeassistant/" + platform + "/nimla_000123/" + object + "/config";
        ASSERT_EQ(perEntity.count(topic), 1u) << topic;
        EXPECT_EQ(component["default_entity_id"], platform + ".nimla_000123_" + object);
        // The same entity as the per-entity config, device and availability aside.
        nlohmann::json own = component;
        // These two keys exist only in the device style, so they come off before the comparison.
        // The shared block comes off the per-entity side for the opposite reason: here it stands
        // once, at the top level.
        own.erase("platform");
        own.erase("default_entity_id");
        nlohmann::json expected = perEntity[topic];
        for (const char* shared : {"device", "origin", "availability", "availability_mode"}) {
            expected.erase(shared);
        }
        EXPECT_EQ(own, expected) << object;
        nlohmann::json whole = own;
        // Puts the shared keys back so that the component can be checked as a complete entity. The
        // update copies components along with them, which is no entity key and would be reported,
        // hence the erase after it.
        whole.update(device);
        whole.erase("components");
        ExpectValidEntity(platform, whole, object);
    }
    const auto& components = device["components"];
    EXPECT_EQ(components["temp1"]["device_class"], "temperature");
    EXPECT_EQ(components["temp1"]["state_class"], "measurement");
    EXPECT_EQ(components["temp1"]["state_topic"], "nimla/000123/state");
    EXPECT_EQ(components["temp1"]["value_template"], "{{ value_json.temp1 }}");
    EXPECT_EQ(components["temp1"]["unique_id"], "nimla_000123_temp1");
    EXPECT_EQ(components["temp1"]["suggested_display_precision"], 3)
        << "21.500 as the module writes it";
    EXPECT_EQ(components["adc2"]["suggested_display_precision"], 3) << "3.779 V, not 4";
    EXPECT_EQ(components["impulses"]["suggested_display_precision"], 0);
    // Lets Home Assistant take a drop in the value as the counter starting over, not as negative
    // impulses.
    EXPECT_EQ(components["impulses"]["state_class"], "total_increasing");
    EXPECT_FALSE(components["in1"].contains("suggested_display_precision"));
    EXPECT_EQ(components["in1"]["platform"], "binary_sensor");
    EXPECT_EQ(components["module_time"]["entity_category"], "diagnostic");
    // The state writes inputs as the numbers 0 and 1, so the payloads to compare with are those
    // digits and not ON and OFF as for relays.
    EXPECT_EQ(components["in3"]["payload_on"], "1");
    EXPECT_EQ(components["in3"]["payload_off"], "0");
    EXPECT_EQ(components["relay2"]["platform"], "switch");
    // Commands arrive on the state topic with "/set" added, which keeps the two directions apart.
    EXPECT_EQ(components["relay2"]["command_topic"], "nimla/000123/relay/2/set");
    EXPECT_EQ(components["relay2"]["state_topic"], "nimla/000123/relay/2");
    EXPECT_EQ(components["relay2"]["payload_on"], "ON");
    EXPECT_EQ(components["pwm"]["platform"], "number");
    EXPECT_EQ(components["pwm"]["command_topic"], "nimla/000123/pwm/set");
    EXPECT_EQ(components["pwm"]["min"], 0);
    EXPECT_EQ(components["pwm"]["max"], 100);
    EXPECT_EQ(components["pwm"]["step"], 1);
    EXPECT_EQ(components["pwm"]["mode"], "slider");
    EXPECT_EQ(components["pwm"]["unit_of_measurement"], "%");
}

// Any id --id takes gives entity ids Home Assistant accepts.
TEST(BridgeMessages, DefaultEntityIdsAreValidForAnyId) {
    // Hyphens turn into underscores, capitals into small letters, and runs of underscores into
    // one. "_x__y_" shows the joins as well: nimla_ + _x__y_ + _temp1 would have doubled
    // underscores at both ends of the id, and comes out as nimla_x_y_temp1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"000123", "sensor.nimla_000123_temp1"}, {"m-1", "sensor.nimla_m_1_temp1"},
        {"Hall_2", "sensor.nimla_hall_2_temp1"}, {"_x__y_", "sensor.nimla_x_y_temp1"},
        {"a--b", "sensor.nimla_a_b_temp1"},
    };
    for (const auto& [id, expected] : cases) {
        // The vector from Discovery lives until the end of this statement, which is enough because
        // parse copies what it reads into device.
        const auto device = nlohmann::json::parse(kMessages.Discovery(id, Identity())[0].payload);
        EXPECT_EQ(device["components"]["temp1"]["default_entity_id"], expected) << id;
        for (const auto& [object, component] : device["components"].items()) {
            const std::string entityId = component["default_entity_id"];
            EXPECT_TRUE(std::regex_match(entityId, kEntityId)) << id << ": " << entityId;
        }
    }
}

// Where the other style's configs are looked for, to be moved.
TEST(BridgeMessages, OtherStyleTopicsAreWhereConfigsAreMovedFrom) {
    const auto fromPerEntity = kMessages.OtherStyleTopics("000123");
    // The count and the loop below work together: 16 topics, among which each per-entity topic is
    // found, leave no room for a stray one.
    EXPECT_EQ(fromPerEntity.size(), 16u);
    for (const auto& config : kPerEntity.Discovery("000123", Identity())) {
        EXPECT_NE(std::find(fromPerEntity.begin(), fromPerEntity.end(), config.topic),
                  fromPerEntity.end())
            << config.topic;
    }
    EXPECT_EQ(kPerEntity.OtherStyleTopics("000123"),
              std::vector<std::string>{"homeassistant/device/nimla_000123/config"});
    // An empty id stands for the bridge itself, so the answer is the one topic under which the
    // other style announces the bridge.
    EXPECT_EQ(kMessages.OtherStyleTopics(""),
              std::vector<std::string>{kPerEntity.BridgeDiscovery().topic});
    EXPECT_EQ(kPerEntity.OtherStyleTopics(""),
              std::vector<std::string>{kMessages.BridgeDiscovery().topic});
    EXPECT_EQ(nlohmann::json::parse(CBridgeMessages::MigrationPayload()),
              nlohmann::json({{"migrate_discovery", true}}));
}

struct CommandCase {
    const char* name;
    std::string topic;
    std::string payload;
    int row;  // the output's row in the outputs table; -1: refused
    int value;
};

// GoogleTest prints a failing case through this. The name alone keeps the output short, as one
// payload is 10240 characters long.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(BridgeCommands, AreTakenOrRefused) {
    const CommandCase& c = GetParam();
    CBridgeMessages::CCommand command;
    const CFailure failure = kMessages.ParseCommand(c.topic, c.payload, &command);
    // Compares the two outcomes both ways: a refusal where a row is expected fails, and so does a
    // command taken where -1 is given. The detail then tells why it was refused.
    ASSERT_EQ(!failure.Failed(), c.row >= 0) << failure.detail;
    if (failure.Failed()) {
        EXPECT_EQ(failure.kind, CFailure::EKind::Invalid);
        EXPECT_FALSE(failure.detail.empty());
        // A refused command leaves the output null, so there is nothing a caller could switch by
        // mistake.
        EXPECT_EQ(command.output, nullptr);
        return;
    }
    EXPECT_EQ(command.id, "m1");
    ASSERT_NE(command.output, nullptr);
    // Compares addresses: the command points at the row in the table itself, not at a copy. The
    // cast is sound because cases with row -1 have returned above.
    EXPECT_EQ(command.output, &CModuleOutput::All()[static_cast<std::size_t>(c.row)]);
    EXPECT_EQ(command.value, c.value);
}

// Relay n is row n - 1 and the PWM is row 4, so relay/2/set with ON gives row 1 and value 1.
// Relays take on and off in any mix of case as well as 1 and 0; the PWM takes whole numbers from 0
// to 100, without a leading blank. The value of a refused case is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeCommands,
    testing::Values(CommandCase{"relay_on", "nimla/m1/relay/2/set", "ON", 1, 1},
                    CommandCase{"relay_off_lower", "nimla/m1/relay/4/set", "off", 3, 0},
                    CommandCase{"relay_mixed_case", "nimla/m1/relay/1/set", "oN", 0, 1},
                    CommandCase{"relay_one", "nimla/m1/relay/3/set", "1", 2, 1},
                    CommandCase{"relay_zero_state", "nimla/m1/relay/3/set", "0", 2, 0},
                    CommandCase{"pwm", "nimla/m1/pwm/set", "42", 4, 42},
                    CommandCase{"pwm_edges", "nimla/m1/pwm/set", "100", 4, 100},
                    CommandCase{"pwm_zero", "nimla/m1/pwm/set", "0", 4, 0},
                    CommandCase{"relay_two", "nimla/m1/relay/1/set", "2", -1, 0},
                    CommandCase{"relay_sentence", "nimla/m1/relay/1/set", "on please", -1, 0},
                    CommandCase{"relay_empty", "nimla/m1/relay/1/set", "", -1, 0},
                    CommandCase{"relay_huge", "nimla/m1/relay/1/set", std::string(10240, 'x'), -1,
                                0},
                    CommandCase{"relay_number_0", "nimla/m1/relay/0/set", "ON", -1, 0},
                    CommandCase{"relay_number_5", "nimla/m1/relay/5/set", "ON", -1, 0},
                    CommandCase{"relay_number_text", "nimla/m1/relay/x/set", "ON", -1, 0},
                    CommandCase{"pwm_101", "nimla/m1/pwm/set", "101", -1, 0},
                    CommandCase{"pwm_negative", "nimla/m1/pwm/set", "-1", -1, 0},
                    CommandCase{"pwm_fraction", "nimla/m1/pwm/set", "5.5", -1, 0},
                    CommandCase{"pwm_empty", "nimla/m1/pwm/set", "", -1, 0},
                    CommandCase{"pwm_blank", "nimla/m1/pwm/set", " 5", -1, 0},
                    CommandCase{"other_prefix", "other/m1/pwm/set", "5", -1, 0},
                    CommandCase{"no_set", "nimla/m1/pwm", "5", -1, 0}));

// Each row of the outputs table has a topic of its own, which its command topic leads
// back to, and which the bridge clears with the module's others.
TEST(BridgeMessages, EveryOutputOfTheTableHasItsTopic) {
    std::set<std::string> seen;
    const auto retained = kMessages.RetainedTopics("m1");
    // Going through the table by reference matters, since the address of each row is compared
    // below. A row added to the table is covered without a change here.
    for (const CModuleOutput& output : CModuleOutput::All()) {
        const std::string topic = kMessages.OutputTopic("m1", output);
        EXPECT_TRUE(seen.insert(topic).second) << topic << " twice";
        EXPECT_NE(std::find(retained.begin(), retained.end(), topic), retained.end()) << topic;
        CBridgeMessages::CCommand command;
        // A round trip: the text for the output's highest value has to parse back to the same row
        // and number. Comparing the detail with "" shows the reason when it is refused.
        ASSERT_EQ(kMessages.ParseCommand(topic + "/set", output.Text(output.high), &command).detail,
                  "")
            << topic;
        EXPECT_EQ(command.output, &output) << topic;
        EXPECT_EQ(command.value, output.high) << topic;
    }
    EXPECT_EQ(kMessages.OutputTopic("m1", CModuleOutput::Pwm()), "nimla/m1/pwm");
    EXPECT_EQ(kMessages.OutputTopic("m1", *CModuleOutput::Relay(3)), "nimla/m1/relay/3");
}

// The bridge's own topics name it; it hears only its own modules' commands.
TEST(BridgeMessages, BridgeTopicsNameTheBridge) {
    EXPECT_EQ(kMessages.StatusTopic(), "nimla/bridge/pc1/status");
    EXPECT_EQ(kMessages.BridgeInfoTopic(), "nimla/bridge/pc1/info");
    EXPECT_EQ(kMessages.ClientId(), "nimla-pc1");
    // Two filters serve each module, as "+" stands for exactly one topic level and so covers all
    // relays. It also lets relay/5/set through, which ParseCommand has to refuse itself.
    EXPECT_EQ(kMessages.CommandFilters({"a", "b"}),
              (std::vector<std::string>{"nimla/a/relay/+/set", "nimla/a/pwm/set",
                                        "nimla/b/relay/+/set", "nimla/b/pwm/set"}));
    // A prefix may contain a slash, so the module id cannot be found by counting levels from the
    // start: the second level here is hall2, and the id is m1.
    const CBridgeMessages site("site/hall2", "ha", "pc1");
    EXPECT_EQ(site.StatusTopic(), "site/hall2/bridge/pc1/status");
    CBridgeMessages::CCommand command;
    ASSERT_EQ(site.ParseCommand("site/hall2/m1/relay/2/set", "ON", &command).detail, "");
    EXPECT_EQ(command.id, "m1");
    EXPECT_EQ(command.output, CModuleOutput::Relay(2));
}

TEST(BridgeMessages, FormerModulesComeFromTheBridgesInfo) {
    const std::string info = CBridgeMessages::BridgeInfoJson("1.0.0", {"000123", "m-2"});
    EXPECT_EQ(CBridgeMessages::BridgeInfoIds(info), (std::vector<std::string>{"000123", "m-2"}));
    // Anything else names nothing to clear.
    for (const char* payload : {"", "{", "[]", "{\"modules\":\"a\"}", "{\"modules\":[1,\"\"]}",
                                "{\"modules\":[\"a/b\",\"#\",\"A\"]}"}) {
        // Being a string in the list is not enough: "a/b", "#" and "A" are dropped as well, so no
        // topics to clear are built from them.
        EXPECT_TRUE(CBridgeMessages::BridgeInfoIds(payload).empty()) << payload;
    }
    // What clearing a module covers: its retained topics and every discovery config.
    const auto topics = kMessages.RetainedTopics("old");
    for (const char* topic :
         {"nimla/old/availability", "nimla/old/info", "nimla/old/state", "nimla/old/pwm",
          "nimla/old/relay/4", "homeassistant/switch/nimla_old/relay1/config"}) {
        EXPECT_NE(std::find(topics.begin(), topics.end(), topic), topics.end()) << topic;
    }
    // The 8 are availability, info, state, pwm and four relays; the 16 are the per-entity configs
    // and the 1 is the device config. Clearing both styles leaves nothing behind, whichever one
    // announced the module.
    EXPECT_EQ(topics.size(), 8u + 16u + 1u) << "either style's discovery";
    EXPECT_NE(std::find(topics.begin(), topics.end(), "homeassistant/device/nimla_old/config"),
              topics.end());
}

// The bridge is a device of its own, whose one sensor is its status: a dead bridge shows
// as one device offline.
TEST(BridgeMessages, BridgeIsADeviceWithItsStatus) {
    const auto perEntity = kPerEntity.BridgeDiscovery();
    EXPECT_EQ(perEntity.topic, "homeassistant/binary_sensor/nimla_bridge_pc1/status/config");
    const auto entity = nlohmann::json::parse(perEntity.payload);
    ExpectValidEntity("binary_sensor", entity, perEntity.topic);
    EXPECT_EQ(entity["device"]["identifiers"][0], "nimla_bridge_pc1");
    EXPECT_EQ(entity["device"]["name"], "Nimla bridge pc1");
    EXPECT_EQ(entity["state_topic"], "nimla/bridge/pc1/status");
    EXPECT_EQ(entity["payload_on"], "online");
    EXPECT_EQ(entity["payload_off"], "offline");
    EXPECT_EQ(entity["device_class"], "connectivity");
    EXPECT_FALSE(entity.contains("availability")) << "it says offline, not unavailable";
    const auto device = kMessages.BridgeDiscovery();
    EXPECT_EQ(device.topic, "homeassistant/device/nimla_bridge_pc1/config");
    const auto config = nlohmann::json::parse(device.payload);
    // The device block has to be equal in both styles, or Home Assistant would not see one and the
    // same bridge.
    EXPECT_EQ(config["device"], entity["device"]);
    EXPECT_EQ(config["origin"], entity["origin"]);
    EXPECT_FALSE(config.contains("availability"));
    ASSERT_EQ(config["components"].size(), 1u);
    // A copy, so that the erases below leave config as it was parsed.
    auto status = config["components"]["status"];
    EXPECT_EQ(status["platform"], "binary_sensor");
    EXPECT_EQ(status["default_entity_id"], "binary_sensor.nimla_bridge_pc1_status");
    status.erase("platform");
    status.erase("default_entity_id");
    nlohmann::json expected = entity;
    // In the device style these two stand beside components, not in them, so they are taken off
    // the per-entity config before what is left is compared.
    expected.erase("device");
    expected.erase("origin");
    EXPECT_EQ(status, expected);
}

}  // namespace
