#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/module_output.h"

namespace {

struct ValueCase {
    const char* output;  // its name
    const char* text;    // as a person or a peer writes it
    int value;           // what it reads as; -1: refused
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.output << " '" << c.text << "'";
}

const CModuleOutput& Named(const std::string& name) {
    for (const CModuleOutput& output : CModuleOutput::All()) {
        if (name == output.name) {
            return output;
        }
    }
    ADD_FAILURE() << "no output " << name;
    return CModuleOutput::Pwm();
}

class OutputValues : public testing::TestWithParam<ValueCase> {};

// One rule for every front-end: a relay's words in any case, a duty in digits only.
TEST_P(OutputValues, ReadOrRefuse) {
    const ValueCase& c = GetParam();
    int value = -7;
    const bool read = Named(c.output).Read(c.text, &value);
    EXPECT_EQ(read, c.value >= 0);
    EXPECT_EQ(value, read ? c.value : -7) << "a refused text leaves the value alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputValues,
    testing::Values(
        ValueCase{"relay1", "on", 1}, ValueCase{"relay1", "ON", 1}, ValueCase{"relay2", "On", 1},
        ValueCase{"relay3", "off", 0}, ValueCase{"relay4", "OFF", 0}, ValueCase{"relay4", "1", 1},
        ValueCase{"relay4", "0", 0}, ValueCase{"relay1", "2", -1}, ValueCase{"relay1", "yes", -1},
        ValueCase{"relay1", "on please", -1}, ValueCase{"relay1", " on", -1},
        ValueCase{"relay1", "", -1}, ValueCase{"relay1", "01", -1}, ValueCase{"pwm", "0", 0},
        ValueCase{"pwm", "100", 100}, ValueCase{"pwm", "042", 42}, ValueCase{"pwm", "101", -1},
        ValueCase{"pwm", "-1", -1}, ValueCase{"pwm", "+5", -1}, ValueCase{"pwm", "5.5", -1},
        ValueCase{"pwm", " 5", -1}, ValueCase{"pwm", "", -1}, ValueCase{"pwm", "9999999999", -1},
        ValueCase{"pwm", "ON", -1}));

TEST(ModuleOutput, RowsAreTheRelaysThenThePwm) {
    ASSERT_EQ(CModuleOutput::All().size(),
              static_cast<std::size_t>(CModuleOutput::kRelayCount + 1));
    for (int n = 1; n <= CModuleOutput::kRelayCount; ++n) {
        const CModuleOutput* relay = CModuleOutput::Relay(n);
        ASSERT_NE(relay, nullptr) << n;
        EXPECT_EQ(relay->kind, CModuleOutput::EKind::Relay);
        EXPECT_EQ(relay->name, "relay" + std::to_string(n));
        EXPECT_EQ(relay->Command(1), "$LU,REL," + std::to_string(n) + ",1\r\n");
        EXPECT_EQ(relay->Text(1), "ON");
        EXPECT_EQ(relay->Text(0), "OFF");
    }
    EXPECT_EQ(CModuleOutput::Relay(0), nullptr);
    EXPECT_EQ(CModuleOutput::Relay(CModuleOutput::kRelayCount + 1), nullptr);
    EXPECT_EQ(CModuleOutput::Pwm().Command(60), "$LU,PWM,60\r\n");
    EXPECT_EQ(CModuleOutput::Pwm().Text(60), "60");
    EXPECT_TRUE(CModuleOutput::Pwm().Takes(100));
    EXPECT_FALSE(CModuleOutput::Pwm().Takes(101));
}

}  // namespace
