#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/module_commands.h"
#include "protocol/module_identity.h"
#include "protocol/telemetry_record.h"
#include "tests/support/escaped.h"

namespace {

struct CommandCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class Commands : public testing::TestWithParam<CommandCase> {};

TEST_P(Commands, FormatTheLine) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(Escaped(c.text), Escaped(c.expected));
    EXPECT_LE(c.text.size(), 31u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    testing::Values(CommandCase{"info", CModuleCommands::InfoRequest(), "$LU,INF\r\n"},
                    CommandCase{"stream", CModuleCommands::DataStreamOn(), "$LU,DAT,ON\r\n"},
                    CommandCase{"relay_3_on", CModuleCommands::Relay(3, 1), "$LU,REL,3,1\r\n"},
                    CommandCase{"relay_1_off", CModuleCommands::Relay(1, 0), "$LU,REL,1,0\r\n"},
                    CommandCase{"relay_reduced_to_8_bits", CModuleCommands::Relay(260, 1),
                                "$LU,REL,4,1\r\n"},
                    CommandCase{"pwm_0", CModuleCommands::Pwm(0), "$LU,PWM,0\r\n"},
                    CommandCase{"pwm_40", CModuleCommands::Pwm(40), "$LU,PWM,40\r\n"},
                    CommandCase{"pwm_100", CModuleCommands::Pwm(100), "$LU,PWM,100\r\n"}));

TEST(Identity, InfoTextBeforeAndAfterTheModuleNamesItself) {
    CModuleIdentity identity;
    EXPECT_EQ(identity.InfoText(), "Module: Unknown\r\nSN: ??\r\nFW: ??\r\n");
    identity.matched = true;
    std::snprintf(identity.firmware, sizeof identity.firmware, "1.2");
    std::snprintf(identity.serialNumber, sizeof identity.serialNumber, "000123");
    EXPECT_EQ(identity.InfoText(), "Module: Lu-Sen\r\nSN: 000123\r\nFW: 1.2\r\n");
    identity.Reset();
    EXPECT_EQ(identity.InfoText(), "Module: Unknown\r\nSN: ??\r\nFW: ??\r\n");
}

TEST(Record, ClearKeepsInputsResetDoesNot) {
    CTelemetryRecord record;
    record.time = 5;
    record.temperature[1] = 2.0f;
    record.adc[0] = 1.0f;
    record.impulses = 3;
    record.inputs[4] = 1;
    record.ClearReadings();
    EXPECT_EQ(record.time, 0);
    EXPECT_EQ(record.temperature[1], 0.0f);
    EXPECT_EQ(record.adc[0], 0.0f);
    EXPECT_EQ(record.impulses, 0);
    EXPECT_EQ(record.inputs[4], 1);
    record.Reset();
    EXPECT_EQ(record.inputs[4], 0);
}

}  // namespace
