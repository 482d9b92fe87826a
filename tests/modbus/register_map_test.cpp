#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "modbus/register_map.h"
#include "protocol/module_output.h"
#include "protocol/module_identity.h"
#include "protocol/telemetry_record.h"

namespace {

float FloatAt(const CRegisterMap::CTables& tables, int address) {
    const std::uint32_t bits = static_cast<std::uint32_t>(tables.inputRegisters[address]) << 16 |
                               tables.inputRegisters[address + 1];
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t WideAt(const CRegisterMap::CTables& tables, int address) {
    return static_cast<std::uint32_t>(tables.inputRegisters[address]) << 16 |
           tables.inputRegisters[address + 1];
}

class Map : public testing::Test {
protected:
    void SetUp() override {
        frame.time = -5;
        frame.temperature[0] = 21.5f;
        frame.temperature[1] = -3.256f;
        frame.adc[0] = 1.25f;
        frame.adc[1] = 3.779f;
        frame.impulses = 70000;
        frame.inputs[0] = 1;
        frame.inputs[4] = 1;
        view.frame = &frame;
        view.frameAgeS = 0.37;
        view.online = true;
    }

    CTelemetryRecord frame;
    CRegisterMap::CModuleView view;
    CRegisterMap::CTables tables;
};

TEST_F(Map, ReadingsStandWhereTheirRowsSay) {
    CRegisterMap::Fill(view, &tables);
    EXPECT_FLOAT_EQ(FloatAt(tables, 0), 21.5f);
    EXPECT_EQ(tables.inputRegisters[0], 0x41AC) << "high word first";
    EXPECT_FLOAT_EQ(FloatAt(tables, 2), -3.256f);
    EXPECT_FLOAT_EQ(FloatAt(tables, 4), 1.25f);
    EXPECT_FLOAT_EQ(FloatAt(tables, 6), 3.779f);
    EXPECT_EQ(WideAt(tables, 8), 70000u);
    EXPECT_EQ(static_cast<std::int32_t>(WideAt(tables, 10)), -5);
    EXPECT_EQ(tables.inputRegisters[12], 2150);
    EXPECT_EQ(static_cast<std::int16_t>(tables.inputRegisters[13]), -326) << "to nearest";
    EXPECT_EQ(tables.inputRegisters[14], 125);
    EXPECT_EQ(tables.inputRegisters[15], 378);
    EXPECT_EQ(tables.inputRegisters[16], 3) << "tenths of a second, whole";
    const std::uint8_t inputs[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tables.discreteInputs[i], inputs[i]) << "discrete input " << i;
    }
    for (int gap = 17; gap < 32; ++gap) {
        EXPECT_EQ(tables.inputRegisters[gap], 0) << gap;
    }
}

TEST_F(Map, OutputsAreWhatWasWrittenAndKnownOnlyWhenEachWas) {
    CRegisterMap::Fill(view, &tables);
    EXPECT_EQ(tables.discreteInputs[CRegisterMap::kOutputsKnownInput], 0);
    EXPECT_EQ(tables.holdingRegisters[0], 0) << "0 when not known";
    view.written[0] = 1;
    view.written[2] = 0;
    view.written[4] = 55;
    CRegisterMap::Fill(view, &tables);
    EXPECT_EQ(tables.coils[0], 1);
    EXPECT_EQ(tables.coils[1], 0);
    EXPECT_EQ(tables.holdingRegisters[0], 55);
    EXPECT_EQ(tables.discreteInputs[CRegisterMap::kOutputsKnownInput], 0) << "relays 2 and 4";
    view.written[1] = 1;
    view.written[3] = 0;
    CRegisterMap::Fill(view, &tables);
    EXPECT_EQ(tables.discreteInputs[CRegisterMap::kOutputsKnownInput], 1);
}

// Each row of the outputs table stands at its own coil or holding register, which
// leads back to it; a row the tables have no room for fails here, not past an array.
TEST_F(Map, EveryOutputOfTheTableHasItsAddress) {
    int coils = 0;
    int holdings = 0;
    for (const CModuleOutput& output : CModuleOutput::All()) {
        CRegisterMap::CModuleView one = view;
        one.written[output.Index()] = output.high;
        CRegisterMap::Fill(one, &tables);
        const bool relay = output.kind == CModuleOutput::EKind::Relay;
        const int address = relay ? coils++ : holdings++;
        ASSERT_LT(address, relay ? CRegisterMap::kCoils : CRegisterMap::kHoldingRegisters)
            << output.name;
        EXPECT_EQ(relay ? CRegisterMap::CoilOutput(address) : CRegisterMap::HoldingOutput(address),
                  &output)
            << output.name;
        for (int a = 0; a < CRegisterMap::kCoils; ++a) {
            EXPECT_EQ(tables.coils[a], relay && a == address ? 1 : 0)
                << output.name << " coil " << a;
        }
        for (int a = 0; a < CRegisterMap::kHoldingRegisters; ++a) {
            EXPECT_EQ(tables.holdingRegisters[a], !relay && a == address ? output.high : 0)
                << output.name << " holding register " << a;
        }
    }
    EXPECT_EQ(coils, CRegisterMap::kCoils);
    EXPECT_EQ(holdings, CRegisterMap::kHoldingRegisters);
    EXPECT_EQ(CRegisterMap::CoilOutput(coils), nullptr);
    EXPECT_EQ(CRegisterMap::HoldingOutput(holdings), nullptr);
}

TEST_F(Map, IdentityIsTextTwoBytesARegister) {
    CModuleIdentity identity;
    identity.matched = true;
    std::strcpy(identity.serialNumber, "SN0001234567");
    std::strcpy(identity.firmware, "2.1");
    view.identity = &identity;
    CRegisterMap::Fill(view, &tables);
    const std::uint16_t serial[4] = {0x534E, 0x3030, 0x3031, 0x3233};  // "SN000123", cut
    const std::uint16_t firmware[4] = {0x322E, 0x3100, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tables.inputRegisters[32 + i], serial[i]) << i;
        EXPECT_EQ(tables.inputRegisters[36 + i], firmware[i]) << i;
    }
    view.identity = nullptr;
    CRegisterMap::Fill(view, &tables);
    EXPECT_EQ(tables.inputRegisters[32], 0) << "nothing before it names itself";
}

TEST_F(Map, AgeSaturates) {
    view.frameAgeS = 1e7;
    CRegisterMap::Fill(view, &tables);
    EXPECT_EQ(tables.inputRegisters[16], 65535);
}

struct ScaledCase {
    double value;
    std::uint16_t registerValue;
};

class Scaled : public testing::TestWithParam<ScaledCase> {};

TEST_P(Scaled, RoundsOrSaysNoValue) {
    EXPECT_EQ(CRegisterMap::Scaled(GetParam().value), GetParam().registerValue) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Scaled,
    testing::Values(ScaledCase{0.0, 0}, ScaledCase{1.005, 100}, ScaledCase{1.006, 101},
                    ScaledCase{-0.004, 0}, ScaledCase{-1.25, 0xFF83},  // -125
                    ScaledCase{327.67, 32767}, ScaledCase{327.68, 0x8000},
                    ScaledCase{-327.67, 0x8001}, ScaledCase{-327.68, 0x8000},
                    ScaledCase{std::numeric_limits<double>::quiet_NaN(), 0x8000},
                    ScaledCase{std::numeric_limits<double>::infinity(), 0x8000}));

}  // namespace

namespace {

// While the module is offline, what is not its reading answers: a SCADA polls the
// online bit and reads 0, not a communication fault.
TEST(RegisterMapOffline, OnlyReadsThatReachNoReadingAnswer) {
    struct {
        std::uint8_t function;
        int address;
        bool answers;
    } cases[] = {
        {0x01, 0, true},   // the relays as written
        {0x03, 0, true},   // the duty as written
        {0x02, 0, false},  // input line 1
        {0x02, 4, false},  // input line 5
        {0x02, 5, true},   // between the rows, up to the online bits
        {0x02, CRegisterMap::kOnlineInput, true},
        {0x02, CRegisterMap::kOutputsKnownInput, true},
        {0x04, 0, false},   // temp1
        {0x04, 15, false},  // adc2 times 100
        {0x04, CRegisterMap::kAgeRegister, true},
        {0x04, CRegisterMap::kSerialRegister, true},
        {0x04, CRegisterMap::kFirmwareRegister + 3, true},
        {0x05, 0, false},  // a write never
        {0x06, 0, false},
        {0x0F, 0, false},
        {0x10, 0, false},
        {0x08, 0, false},  // outside the map
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRegisterMap::AnswersOffline(c.function, c.address), c.answers)
            << "function " << int{c.function} << " address " << c.address;
    }
}

}  // namespace
