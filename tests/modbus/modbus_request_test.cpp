#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/modbus_request.h"
#include "protocol/module_output.h"

namespace {

using EFrame = CModbusRequest::EFrame;

// "00 01 00 00 00 06 01 03 00 00 00 01" as bytes.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

struct FindCase {
    const char* name;
    const char* hex;
    EFrame frame;
    std::size_t size;  // when Whole
};

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, SplitsTheStreamByTheHeader) {
    const auto bytes = Bytes(GetParam().hex);
    std::size_t size = 0;
    EXPECT_EQ(CModbusRequest::Find(bytes.data(), bytes.size(), &size), GetParam().frame);
    if (GetParam().frame == EFrame::Whole) {
        EXPECT_EQ(size, GetParam().size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Find,
    testing::Values(FindCase{"whole", "00 01 00 00 00 06 01 04 00 00 00 28", EFrame::Whole, 12},
                    FindCase{"two_in_a_row", "00 01 00 00 00 06 01 04 00 00 00 28 00 02 00 00",
                             EFrame::Whole, 12},
                    FindCase{"header_only", "00 01 00 00 00 06 01", EFrame::Partial, 0},
                    FindCase{"three_bytes", "00 01 00", EFrame::Partial, 0},
                    FindCase{"protocol_not_0", "00 01 00 01 00 06 01 04 00 00 00 28",
                             EFrame::Malformed, 0},
                    FindCase{"protocol_not_0_early", "00 01 12 34", EFrame::Malformed, 0},
                    FindCase{"length_1", "00 01 00 00 00 01 01", EFrame::Malformed, 0},
                    FindCase{"length_255", "00 01 00 00 00 FF 01", EFrame::Malformed, 0},
                    FindCase{"length_254_waits", "00 01 00 00 00 FE 01 08", EFrame::Partial, 0}),
    [](const auto& row) { return std::string(row.param.name); });

struct CheckCase {
    const char* name;
    const char* hex;  // a whole frame
    bool readOnly;
    bool readable;  // Read's answer
    int exception;  // Check's, when readable
};

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, SaysTheAnswerDue) {
    const auto bytes = Bytes(GetParam().hex);
    CModbusRequest request;
    ASSERT_EQ(request.Read(bytes.data(), bytes.size()), GetParam().readable);
    if (GetParam().readable) {
        const CModbusRequest::CVerdict verdict = request.Check(GetParam().readOnly);
        EXPECT_EQ(verdict.exception, GetParam().exception);
        ASSERT_NE(verdict.why, nullptr);
        if (GetParam().exception != 0 && request.IsWrite()) {
            EXPECT_STRNE(verdict.why, "") << "a refused write says why";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Check,
    testing::Values(
        // Reads of each table, whole and beyond it.
        CheckCase{"coils", "00 01 00 00 00 06 01 01 00 00 00 04", false, true, 0},
        CheckCase{"coil_4", "00 01 00 00 00 06 01 01 00 04 00 01", false, true, 2},
        CheckCase{"coils_0_5", "00 01 00 00 00 06 01 01 00 00 00 05", false, true, 2},
        CheckCase{"discrete_inputs", "00 01 00 00 00 06 01 02 00 00 00 0A", false, true, 0},
        CheckCase{"discrete_input_10", "00 01 00 00 00 06 01 02 00 0A 00 01", false, true, 2},
        CheckCase{"input_registers", "00 01 00 00 00 06 01 04 00 00 00 28", false, true, 0},
        CheckCase{"input_register_39_40", "00 01 00 00 00 06 01 04 00 27 00 02", false, true, 2},
        CheckCase{"input_registers_none", "00 01 00 00 00 06 01 04 00 00 00 00", false, true, 3},
        CheckCase{"input_registers_126", "00 01 00 00 00 06 01 04 00 00 00 7E", false, true, 3},
        CheckCase{"holding", "00 01 00 00 00 06 01 03 00 00 00 01", false, true, 0},
        CheckCase{"holding_1", "00 01 00 00 00 06 01 03 00 01 00 01", false, true, 2},
        CheckCase{"read_only_reads", "00 01 00 00 00 06 01 04 00 00 00 28", true, true, 0},
        // Writes.
        CheckCase{"coil_on", "00 01 00 00 00 06 01 05 00 03 FF 00", false, true, 0},
        CheckCase{"coil_off", "00 01 00 00 00 06 01 05 00 00 00 00", false, true, 0},
        CheckCase{"coil_value_1", "00 01 00 00 00 06 01 05 00 00 00 01", false, true, 3},
        CheckCase{"coil_4_write", "00 01 00 00 00 06 01 05 00 04 FF 00", false, true, 2},
        CheckCase{"coils_write", "00 01 00 00 00 08 01 0F 00 00 00 04 01 0D", false, true, 0},
        CheckCase{"coils_write_5", "00 01 00 00 00 08 01 0F 00 00 00 05 01 1F", false, true, 2},
        CheckCase{"coils_byte_count_2", "00 01 00 00 00 09 01 0F 00 00 00 04 02 0D 00", false, true,
                  3},
        CheckCase{"pwm_100", "00 01 00 00 00 06 01 06 00 00 00 64", false, true, 0},
        CheckCase{"pwm_101", "00 01 00 00 00 06 01 06 00 00 00 65", false, true, 3},
        CheckCase{"register_1", "00 01 00 00 00 06 01 06 00 01 00 05", false, true, 2},
        CheckCase{"registers_pwm", "00 01 00 00 00 09 01 10 00 00 00 01 02 00 32", false, true, 0},
        CheckCase{"registers_pwm_200", "00 01 00 00 00 09 01 10 00 00 00 01 02 00 C8", false, true,
                  3},
        CheckCase{"registers_two", "00 01 00 00 00 0B 01 10 00 00 00 02 04 00 32 00 32", false,
                  true, 2},
        CheckCase{"read_only_write", "00 01 00 00 00 06 01 05 00 00 FF 00", true, true, 1},
        CheckCase{"read_only_pwm", "00 01 00 00 00 06 01 06 00 00 00 10", true, true, 1},
        // Functions outside the map, with or without data.
        CheckCase{"diagnostics", "00 01 00 00 00 06 01 08 00 00 12 34", false, true, 1},
        CheckCase{"slave_id", "00 01 00 00 00 02 01 11", false, true, 1},
        CheckCase{"device_id", "00 01 00 00 00 05 01 2B 0E 01 00", false, true, 1},
        CheckCase{"mask_write", "00 01 00 00 00 08 01 16 00 00 00 FF 00 00", false, true, 1},
        CheckCase{"read_write", "00 01 00 00 00 0B 01 17 00 00 00 01 00 00 00 01 02", false, true,
                  1},
        // A function code of 0x80 and above is an exception's, never a request: malformed.
        CheckCase{"exception_code_as_function", "00 01 00 00 00 03 01 83 02", false, false, 0},
        CheckCase{"function_80", "00 01 00 00 00 02 01 80", false, false, 0},
        CheckCase{"function_ff", "00 01 00 00 00 06 01 FF 00 00 00 01", false, false, 0},
        CheckCase{"function_7f", "00 01 00 00 00 02 01 7F", false, true, 1},
        // Lengths that lie about a function's data: nothing to answer.
        CheckCase{"read_short", "00 01 00 00 00 05 01 04 00 00 00", false, false, 0},
        CheckCase{"read_long", "00 01 00 00 00 08 01 04 00 00 00 28 00 00", false, false, 0},
        CheckCase{"coils_bytes_beyond", "00 01 00 00 00 09 01 0F 00 00 00 04 01 0D 00", false,
                  false, 0},
        CheckCase{"registers_short", "00 01 00 00 00 08 01 10 00 00 00 01 02 00", false, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A write of several coils sets every coil of its range, in order, changed or not.
TEST(Write, SeveralCoilsAreEachAWrite) {
    const auto bytes = Bytes("00 01 00 00 00 08 01 0F 00 01 00 03 01 05");
    CModbusRequest request;
    ASSERT_TRUE(request.Read(bytes.data(), bytes.size()));
    ASSERT_TRUE(request.Check(false).Served());
    ASSERT_EQ(request.WriteCount(), 3);
    const int expected[3][2] = {{2, 1}, {3, 0}, {4, 1}};
    for (int i = 0; i < 3; ++i) {
        const CModuleOutput* output = nullptr;
        int value = -1;
        request.WriteAt(i, &output, &value);
        EXPECT_EQ(output, CModuleOutput::Relay(expected[i][0])) << i;
        EXPECT_EQ(value, expected[i][1]) << i;
    }
}

TEST(Write, RegisterIsThePwm) {
    const auto bytes = Bytes("00 07 00 00 00 06 03 06 00 00 00 37");
    CModbusRequest request;
    ASSERT_TRUE(request.Read(bytes.data(), bytes.size()));
    EXPECT_EQ(request.unit, 3);
    const CModuleOutput* output = nullptr;
    int value = -1;
    request.WriteAt(0, &output, &value);
    EXPECT_EQ(output, &CModuleOutput::Pwm());
    EXPECT_EQ(value, 55);
}

}  // namespace
