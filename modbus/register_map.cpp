#include "modbus/register_map.h"

#include <cmath>
#include <cstring>

#include "modbus/modbus_request.h"
#include "protocol/module_identity.h"
#include "protocol/module_output.h"
#include "protocol/reading_field.h"
#include "protocol/telemetry_record.h"

namespace {

void PutWide(std::uint32_t bits, std::uint16_t* registers) {
    registers[0] = static_cast<std::uint16_t>(bits >> 16);
    registers[1] = static_cast<std::uint16_t>(bits & 0xFFFF);
}

void PutText(const char* text, std::uint16_t* registers) {
    const std::size_t length = std::strlen(text);
    for (int i = 0; i < CRegisterMap::kTextRegisters; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * 2;
        const auto high = at < length ? static_cast<unsigned char>(text[at]) : 0u;
        const auto low = at + 1 < length ? static_cast<unsigned char>(text[at + 1]) : 0u;
        registers[i] = static_cast<std::uint16_t>(high << 8 | low);
    }
}

}  // namespace

std::uint16_t CRegisterMap::Scaled(double value) {
    const double scaled = std::round(value * 100.0);
    if (!std::isfinite(scaled) || scaled < -32767.0 || scaled > 32767.0) {
        return kNoValue;
    }
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
}

void CRegisterMap::Fill(const CModuleView& module, CTables* tables) {
    *tables = CTables{};
    bool known = true;
    for (const CModuleOutput& output : CModuleOutput::All()) {
        const int value = module.written[output.Index()];
        known = known && value >= 0;
        if (output.kind == CModuleOutput::EKind::Relay) {
            tables->coils[output.number - 1] = value > 0 ? 1 : 0;
        } else {
            tables->holdingRegisters[output.Index() - CModuleOutput::kRelayCount] =
                static_cast<std::uint16_t>(value > 0 ? value : 0);
        }
    }
    tables->discreteInputs[kOnlineInput] = module.online ? 1 : 0;
    tables->discreteInputs[kOutputsKnownInput] = known ? 1 : 0;
    if (module.frame != nullptr) {
        for (const CReadingField& field : CReadingField::All()) {
            const double value = field.value(*module.frame);
            if (field.kind == CReadingField::EKind::Input) {
                tables->discreteInputs[field.modbus] = value != 0 ? 1 : 0;
            } else if (field.Fractional()) {
                std::uint32_t bits = 0;
                const auto single = static_cast<float>(value);
                std::memcpy(&bits, &single, sizeof bits);
                PutWide(bits, &tables->inputRegisters[field.modbus]);
                tables->inputRegisters[field.modbusScaled] = Scaled(value);
            } else {
                // A whole reading is a 32-bit integer; its bits stand as they are.
                PutWide(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)),
                        &tables->inputRegisters[field.modbus]);
            }
        }
    }
    // Before the first frame too: the age since the port opened grows, so that a module
    // never heard from does not read as fresh.
    const double tenths = std::floor(module.frameAgeS * 10.0);
    tables->inputRegisters[kAgeRegister] =
        tenths >= 65535.0 ? 65535 : static_cast<std::uint16_t>(tenths > 0 ? tenths : 0);
    if (module.identity != nullptr && module.identity->matched) {
        PutText(module.identity->serialNumber, &tables->inputRegisters[kSerialRegister]);
        PutText(module.identity->firmware, &tables->inputRegisters[kFirmwareRegister]);
    }
}

bool CRegisterMap::AnswersOffline(std::uint8_t function, int address) {
    switch (function) {
        case CModbusRequest::kReadCoils:             // the relays as written
        case CModbusRequest::kReadHoldingRegisters:  // the duty as written
            return true;
        case CModbusRequest::kReadDiscreteInputs:
            return address >= kReadingInputs;
        case CModbusRequest::kReadInputRegisters:
            return address >= kReadingRegisters;
        default:
            break;
    }
    return false;
}

const CModuleOutput* CRegisterMap::CoilOutput(int address) {
    return CModuleOutput::Relay(address + 1);
}

const CModuleOutput* CRegisterMap::HoldingOutput(int address) {
    return address >= 0 && address < kHoldingRegisters
               ? &CModuleOutput::All()[static_cast<std::size_t>(CModuleOutput::kRelayCount +
                                                                address)]
               : nullptr;
}
