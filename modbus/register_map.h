#pragma once

#include <cstdint>

#include "protocol/module_output.h"

class CModuleIdentity;
class CTelemetryRecord;

// What a module is as a Modbus unit: its four tables, addresses 0-based as on the
// wire. Made from the readings table (each row says where it stands) and the outputs
// table; platform-free, no I/O, no allocation.
//
// The outputs' ranges are the outputs table's (CModuleOutput's counts):
//   coils             0-3    relays 1-4: the state last written, 0 when not known
//   discrete inputs   0-4    input lines 1-5 of the latest frame
//                     8      the module is online (a frame within 5 s)
//                     9      the outputs are known (each written since the port opened)
//   input registers   0-7    temp1, temp2, adc1, adc2: float32, high word first
//                     8-9    impulses, uint32; 10-11 module_time, int32
//                     12-15  temp1 ... adc2 times 100, int16; 0x8000 when it does not fit
//                     16     age of the latest frame in 0.1 s (before the first, since
//                            the port opened), saturating
//                     32-35  serial number, 36-39 firmware: ASCII, 2 bytes a register,
//                            the first in the high byte, zero padded, cut at 8 bytes
//   holding registers 0      PWM duty, 0-100: the value last written
// Addresses between the rows above read as 0, so that a client reads a table whole.
// While the module is offline (silent, lost or not there yet) the rows that are not its
// readings still answer: the coils and the holding register (as written since the port
// opened), discrete inputs 5-9 (the online bit reads 0), input registers 16-39 (the
// age, the identity). Its readings (discrete inputs 0-4, input registers 0-15) and
// every write answer 0x0B, as does a read that reaches one of them.
class CRegisterMap {
public:
    static constexpr int kCoils = CModuleOutput::kRelayCount;
    static constexpr int kDiscreteInputs = 10;
    static constexpr int kOnlineInput = 8;
    static constexpr int kOutputsKnownInput = 9;
    static constexpr int kInputRegisters = 40;
    static constexpr int kAgeRegister = 16;
    static constexpr int kSerialRegister = 32;
    static constexpr int kFirmwareRegister = 36;
    static constexpr int kTextRegisters = 4;
    static constexpr int kHoldingRegisters = CModuleOutput::kPwmCount;
    static constexpr std::uint16_t kNoValue = 0x8000;

    // What the gateway knows of a module now (see CModuleSession).
    struct CModuleView {
        const CTelemetryRecord* frame = nullptr;  // the latest since the port opened
        double frameAgeS = 0;
        const CModuleIdentity* identity = nullptr;  // null before it named itself
        bool online = false;
        CModuleOutput::CValues written = CModuleOutput::Unknown();  // at each row's Index()
    };

    struct CTables {
        std::uint8_t coils[kCoils] = {};
        std::uint8_t discreteInputs[kDiscreteInputs] = {};
        std::uint16_t inputRegisters[kInputRegisters] = {};
        std::uint16_t holdingRegisters[kHoldingRegisters] = {};
    };

    static void Fill(const CModuleView& module, CTables* tables);

    // Whether a read (function 1 to 4) from address answers while the module is
    // offline: it reaches none of the module's readings (which come first in their
    // tables, so a read that starts past them reaches none). False for a write, and for
    // any other function.
    static bool AnswersOffline(std::uint8_t function, int address);
    static constexpr int kReadingInputs = 5;      // discrete inputs 0-4
    static constexpr int kReadingRegisters = 16;  // input registers 0-15

    // The output a coil or holding register sets; null for none.
    static const CModuleOutput* CoilOutput(int address);
    static const CModuleOutput* HoldingOutput(int address);
    // A reading times 100 as an int16 register: rounded to nearest; kNoValue when it
    // is not finite or does not fit (kNoValue itself stands for no value).
    static std::uint16_t Scaled(double value);
};
