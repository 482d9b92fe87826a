#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "mqtt/bridge_messages.h"
#include "protocol/module_identity.h"
#include "protocol/telemetry_record.h"

namespace {

const CBridgeMessages kMessages("nimla", "homeassistant", "pc1", "1.2.3");

TEST(BridgeMessages, IdsFromSerialNumbers) {
    EXPECT_EQ(CBridgeMessages::IdFromSerial("000123"), "000123");
    EXPECT_EQ(CBridgeMessages::IdFromSerial("AB-12_x"), "ab-12_x");
    EXPECT_EQ(CBridgeMessages::IdFromSerial("a/b+c#d e.\xE9"), "a_b_c_d_e__");
    EXPECT_EQ(CBridgeMessages::IdFromSerial("COM5"), "com5");
}

// The state is the CSV row: the same names, the same fixed texts.
TEST(BridgeMessages, StateIsTheCsvRowAsJson) {
    CTelemetryRecord r;
    r.time = 41;
    r.temperature[0] = 21.5f;
    r.temperature[1] = 19.75f;
    r.adc[0] = 1.25f;
    r.impulses = 7;
    r.inputs[1] = r.inputs[4] = 1;
    const std::string state = CBridgeMessages::StateJson(r, 1797416430123LL);
    EXPECT_EQ(state,
              "{\"host_time\":\"2026-12-16T10:20:30.123Z\",\"module_time\":41,\"temp1\":21.500,"
              "\"temp2\":19.750,\"adc1\":1.250,\"adc2\":0.000,\"impulses\":7,\"in1\":0,\"in2\":1,"
              "\"in3\":0,\"in4\":0,\"in5\":1}");
    EXPECT_TRUE(nlohmann::json::accept(state));
    // A reading beyond float's range has no JSON number: it is null, the rest stays.
    r.temperature[0] = std::numeric_limits<float>::infinity();
    const auto parsed = nlohmann::json::parse(CBridgeMessages::StateJson(r, 0));
    EXPECT_TRUE(parsed["temp1"].is_null());
    EXPECT_EQ(parsed["impulses"], 7);
}

// Whatever bytes the module names itself with, the info is valid JSON holding them.
TEST(BridgeMessages, InfoHoldsAnySerialNumber) {
    CModuleIdentity identity;
    identity.matched = true;
    std::snprintf(identity.serialNumber, sizeof identity.serialNumber, "%s", "a\"b\\c\x01\x1f\xff");
    std::snprintf(identity.firmware, sizeof identity.firmware, "%s", "1.2");
    const std::string info = kMessages.InfoJson(identity, "COM5");
    EXPECT_EQ(info.rfind("{\"module\":\"Lu-Sen\",\"serial\":", 0), 0u) << info;
    const auto parsed = nlohmann::json::parse(info);
    EXPECT_EQ(parsed["serial"], "a\"b\\c\x01\x1f\xC3\xBF");
    EXPECT_EQ(parsed["firmware"], "1.2");
    EXPECT_EQ(parsed["port"], "COM5");
}

TEST(BridgeMessages, DiscoveryHasOneEntityForEachReadingRelayAndThePwm) {
    CModuleIdentity identity;
    identity.matched = true;
    std::snprintf(identity.serialNumber, sizeof identity.serialNumber, "%s", "000123");
    std::snprintf(identity.firmware, sizeof identity.firmware, "%s", "1.2");
    const auto configs = kMessages.Discovery("000123", identity);
    std::set<std::string> topics;
    std::set<std::string> uniqueIds;
    for (const auto& config : configs) {
        topics.insert(config.topic);
        const auto entity = nlohmann::json::parse(config.payload);
        uniqueIds.insert(entity["unique_id"].get<std::string>());
        EXPECT_EQ(entity["availability_mode"], "all") << config.topic;
        EXPECT_EQ(entity["availability"][0]["topic"], "nimla/bridge/pc1/status");
        EXPECT_EQ(entity["availability"][1]["topic"], "nimla/000123/availability");
        EXPECT_EQ(entity["device"]["identifiers"][0], "nimla_000123");
        EXPECT_EQ(entity["device"]["model"], "Lu-Sen");
        EXPECT_EQ(entity["device"]["serial_number"], "000123");
        EXPECT_EQ(entity["device"]["sw_version"], "1.2");
        EXPECT_EQ(entity["device"]["via_device"], "nimla_bridge_pc1");
        EXPECT_EQ(entity["origin"], nlohmann::json({{"name", "Nimla"}, {"sw_version", "1.2.3"}}));
        // Deprecated by Home Assistant 2025.10, gone in 2026.4.
        EXPECT_FALSE(entity.contains("object_id")) << config.topic;
        // Only what Home Assistant 2024.2's MQTT platforms take.
        for (const auto& [key, value] : entity.items()) {
            static const std::set<std::string> kKnown = {"name",
                                                         "unique_id",
                                                         "device",
                                                         "origin",
                                                         "availability",
                                                         "availability_mode",
                                                         "state_topic",
                                                         "value_template",
                                                         "command_topic",
                                                         "payload_on",
                                                         "payload_off",
                                                         "device_class",
                                                         "unit_of_measurement",
                                                         "state_class",
                                                         "entity_category",
                                                         "suggested_display_precision",
                                                         "min",
                                                         "max",
                                                         "step",
                                                         "mode"};
            EXPECT_TRUE(kKnown.count(key) == 1) << config.topic << ": " << key;
        }
    }
    EXPECT_EQ(configs.size(), 11u + 4u + 1u);
    EXPECT_EQ(topics.size(), configs.size());
    EXPECT_EQ(uniqueIds.size(), configs.size());
    const auto find = [&](const std::string& topic) {
        for (const auto& config : configs) {
            if (config.topic == topic) {
                return nlohmann::json::parse(config.payload);
            }
        }
        return nlohmann::json();
    };
    const auto temp1 = find("homeassistant/sensor/nimla_000123/temp1/config");
    EXPECT_EQ(temp1["device_class"], "temperature");
    EXPECT_EQ(temp1["unit_of_measurement"],
              "\xC2\xB0"
              "C");
    EXPECT_EQ(temp1["state_class"], "measurement");
    EXPECT_EQ(temp1["state_topic"], "nimla/000123/state");
    EXPECT_EQ(temp1["value_template"], "{{ value_json.temp1 }}");
    EXPECT_EQ(temp1["unique_id"], "nimla_000123_temp1");
    EXPECT_EQ(temp1["suggested_display_precision"], 3) << "21.500 as the module writes it";
    EXPECT_EQ(find("homeassistant/sensor/nimla_000123/adc2/config")["suggested_display_precision"],
              3)
        << "3.779 V, not 4";
    EXPECT_EQ(
        find("homeassistant/sensor/nimla_000123/impulses/config")["suggested_display_precision"],
        0);
    EXPECT_FALSE(find("homeassistant/binary_sensor/nimla_000123/in1/config")
                     .contains("suggested_display_precision"));
    EXPECT_EQ(find("homeassistant/sensor/nimla_000123/impulses/config")["state_class"],
              "total_increasing");
    EXPECT_EQ(find("homeassistant/sensor/nimla_000123/module_time/config")["entity_category"],
              "diagnostic");
    const auto in3 = find("homeassistant/binary_sensor/nimla_000123/in3/config");
    EXPECT_EQ(in3["payload_on"], "1");
    EXPECT_EQ(in3["payload_off"], "0");
    const auto relay2 = find("homeassistant/switch/nimla_000123/relay2/config");
    EXPECT_EQ(relay2["command_topic"], "nimla/000123/relay/2/set");
    EXPECT_EQ(relay2["state_topic"], "nimla/000123/relay/2");
    EXPECT_EQ(relay2["payload_on"], "ON");
    const auto pwm = find("homeassistant/number/nimla_000123/pwm/config");
    EXPECT_EQ(pwm["command_topic"], "nimla/000123/pwm/set");
    EXPECT_EQ(pwm["min"], 0);
    EXPECT_EQ(pwm["max"], 100);
    EXPECT_EQ(pwm["step"], 1);
    EXPECT_EQ(pwm["mode"], "slider");
    EXPECT_EQ(pwm["unit_of_measurement"], "%");
}

struct CommandCase {
    const char* name;
    std::string topic;
    std::string payload;
    int relay;  // -1: refused
    bool on;
    int duty;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(BridgeCommands, AreTakenOrRefused) {
    const CommandCase& c = GetParam();
    CBridgeMessages::CCommand command;
    std::string why;
    const bool taken = kMessages.ParseCommand(c.topic, c.payload, &command, &why);
    ASSERT_EQ(taken, c.relay >= 0) << why;
    if (!taken) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(command.id, "m1");
    EXPECT_EQ(command.relay, c.relay);
    EXPECT_EQ(command.on, c.on);
    EXPECT_EQ(command.duty, c.duty);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeCommands,
    testing::Values(
        CommandCase{"relay_on", "nimla/m1/relay/2/set", "ON", 2, true, 0},
        CommandCase{"relay_off_lower", "nimla/m1/relay/4/set", "off", 4, false, 0},
        CommandCase{"relay_mixed_case", "nimla/m1/relay/1/set", "oN", 1, true, 0},
        CommandCase{"relay_one", "nimla/m1/relay/3/set", "1", 3, true, 0},
        CommandCase{"relay_zero_state", "nimla/m1/relay/3/set", "0", 3, false, 0},
        CommandCase{"pwm", "nimla/m1/pwm/set", "42", 0, false, 42},
        CommandCase{"pwm_edges", "nimla/m1/pwm/set", "100", 0, false, 100},
        CommandCase{"pwm_zero", "nimla/m1/pwm/set", "0", 0, false, 0},
        CommandCase{"relay_two", "nimla/m1/relay/1/set", "2", -1, false, 0},
        CommandCase{"relay_sentence", "nimla/m1/relay/1/set", "on please", -1, false, 0},
        CommandCase{"relay_empty", "nimla/m1/relay/1/set", "", -1, false, 0},
        CommandCase{"relay_huge", "nimla/m1/relay/1/set", std::string(10240, 'x'), -1, false, 0},
        CommandCase{"relay_number_0", "nimla/m1/relay/0/set", "ON", -1, false, 0},
        CommandCase{"relay_number_5", "nimla/m1/relay/5/set", "ON", -1, false, 0},
        CommandCase{"relay_number_text", "nimla/m1/relay/x/set", "ON", -1, false, 0},
        CommandCase{"pwm_101", "nimla/m1/pwm/set", "101", -1, false, 0},
        CommandCase{"pwm_negative", "nimla/m1/pwm/set", "-1", -1, false, 0},
        CommandCase{"pwm_fraction", "nimla/m1/pwm/set", "5.5", -1, false, 0},
        CommandCase{"pwm_empty", "nimla/m1/pwm/set", "", -1, false, 0},
        CommandCase{"pwm_blank", "nimla/m1/pwm/set", " 5", -1, false, 0},
        CommandCase{"other_prefix", "other/m1/pwm/set", "5", -1, false, 0},
        CommandCase{"no_set", "nimla/m1/pwm", "5", -1, false, 0}));

// The bridge's own topics name it; it hears only its own modules' commands.
TEST(BridgeMessages, BridgeTopicsNameTheBridge) {
    EXPECT_EQ(kMessages.StatusTopic(), "nimla/bridge/pc1/status");
    EXPECT_EQ(kMessages.BridgeInfoTopic(), "nimla/bridge/pc1/info");
    EXPECT_EQ(kMessages.ClientId(), "nimla-pc1");
    EXPECT_EQ(kMessages.CommandFilters({"a", "b"}),
              (std::vector<std::string>{"nimla/a/relay/+/set", "nimla/a/pwm/set",
                                        "nimla/b/relay/+/set", "nimla/b/pwm/set"}));
    const CBridgeMessages site("site/hall2", "ha", "pc1");
    EXPECT_EQ(site.StatusTopic(), "site/hall2/bridge/pc1/status");
    CBridgeMessages::CCommand command;
    std::string why;
    ASSERT_TRUE(site.ParseCommand("site/hall2/m1/relay/2/set", "ON", &command, &why)) << why;
    EXPECT_EQ(command.id, "m1");
    EXPECT_EQ(command.relay, 2);
}

TEST(BridgeMessages, FormerModulesComeFromTheBridgesInfo) {
    const std::string info = CBridgeMessages::BridgeInfoJson("1.0.0", {"000123", "m-2"});
    EXPECT_EQ(CBridgeMessages::BridgeInfoIds(info), (std::vector<std::string>{"000123", "m-2"}));
    // Anything else names nothing to clear.
    for (const char* payload : {"", "{", "[]", "{\"modules\":\"a\"}", "{\"modules\":[1,\"\"]}",
                                "{\"modules\":[\"a/b\",\"#\",\"A\"]}"}) {
        EXPECT_TRUE(CBridgeMessages::BridgeInfoIds(payload).empty()) << payload;
    }
    // What clearing a module covers: its retained topics and every discovery config.
    const auto topics = kMessages.RetainedTopics("old");
    for (const char* topic :
         {"nimla/old/availability", "nimla/old/info", "nimla/old/state", "nimla/old/pwm",
          "nimla/old/relay/4", "homeassistant/switch/nimla_old/relay1/config"}) {
        EXPECT_NE(std::find(topics.begin(), topics.end(), topic), topics.end()) << topic;
    }
    EXPECT_EQ(topics.size(), 8u + 16u);
}

// The bridge is a device of its own, whose one sensor is its status: a dead bridge shows
// as one device offline.
TEST(BridgeMessages, BridgeIsADeviceWithItsStatus) {
    const auto config = kMessages.BridgeDiscovery();
    EXPECT_EQ(config.topic, "homeassistant/binary_sensor/nimla_bridge_pc1/status/config");
    const auto entity = nlohmann::json::parse(config.payload);
    EXPECT_EQ(entity["device"]["identifiers"][0], "nimla_bridge_pc1");
    EXPECT_EQ(entity["device"]["name"], "Nimla bridge pc1");
    EXPECT_EQ(entity["state_topic"], "nimla/bridge/pc1/status");
    EXPECT_EQ(entity["payload_on"], "online");
    EXPECT_EQ(entity["payload_off"], "offline");
    EXPECT_EQ(entity["device_class"], "connectivity");
    EXPECT_FALSE(entity.contains("availability")) << "it says offline, not unavailable";
}

}  // namespace
