#include "modbus/modbus_request.h"

#include "modbus/register_map.h"
#include "protocol/module_output.h"

namespace {

constexpr int kMaxReadBits = 2000;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;

std::uint16_t Word(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// A read or write of count values from address within a table of size values.
int Span(int address, int count, int most, int size) {
    if (count < 1 || count > most) {
        return CModbusRequest::kIllegalValue;
    }
    return address + count > size ? CModbusRequest::kIllegalAddress : 0;
}

}  // namespace

CModbusRequest::EFrame CModbusRequest::Find(const std::uint8_t* bytes, std::size_t count,
                                            std::size_t* size) {
    if (count >= 4 && Word(bytes + 2) != 0) {
        return EFrame::Malformed;
    }
    if (count < 6) {
        return EFrame::Partial;
    }
    const std::size_t length = Word(bytes + 4);
    if (length < 2 || length > 254) {
        return EFrame::Malformed;
    }
    if (count < 6 + length) {
        return EFrame::Partial;
    }
    *size = 6 + length;
    return EFrame::Whole;
}

bool CModbusRequest::Read(const std::uint8_t* frame, std::size_t size) {
    *this = CModbusRequest{};
    if (size < kHeader + 1) {
        return false;
    }
    unit = frame[6];
    function = frame[7];
    const std::uint8_t* pdu = frame + kHeader;
    const std::size_t pduSize = size - kHeader;
    switch (function) {
        case kReadCoils:
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        case kReadInputRegisters:
        case kWriteCoil:
        case kWriteRegister:
            // 03 00 00 00 28: function, address, count (or value)
            if (pduSize != 5) {
                return false;
            }
            address = Word(pdu + 1);
            if (function == kWriteCoil || function == kWriteRegister) {
                count = 1;
                value = Word(pdu + 3);
            } else {
                count = Word(pdu + 3);
            }
            return true;
        case kWriteCoils:
        case kWriteRegisters:
            // 0F 00 00 00 04 01 05: function, address, count, byte count, values
            if (pduSize < 6 || pduSize != 6u + pdu[5]) {
                return false;
            }
            address = Word(pdu + 1);
            count = Word(pdu + 3);
            data = pdu + 6;
            dataSize = pdu[5];
            return true;
        default:
            // 0x80 and above is how an answer says an exception, never a request; the
            // answer 01 would add 0x80 again and wrap into a function the client asked
            // nothing of.
            return function < 0x80;
    }
}

bool CModbusRequest::IsWrite() const {
    return function == kWriteCoil || function == kWriteRegister || function == kWriteCoils ||
           function == kWriteRegisters;
}

CModbusRequest::CVerdict CModbusRequest::Check(bool readOnly) const {
    switch (function) {
        case kReadCoils:
            return {Span(address, count, kMaxReadBits, CRegisterMap::kCoils)};
        case kReadDiscreteInputs:
            return {Span(address, count, kMaxReadBits, CRegisterMap::kDiscreteInputs)};
        case kReadHoldingRegisters:
            return {Span(address, count, kMaxReadRegisters, CRegisterMap::kHoldingRegisters)};
        case kReadInputRegisters:
            return {Span(address, count, kMaxReadRegisters, CRegisterMap::kInputRegisters)};
        default:
            break;
    }
    if (!IsWrite()) {
        return {kIllegalFunction, "a function the gateway does not serve"};
    }
    if (readOnly) {
        return {kIllegalFunction, "the gateway is read-only (--read-only)"};
    }
    const bool coils = function == kWriteCoil || function == kWriteCoils;
    const int table = coils ? CRegisterMap::kCoils : CRegisterMap::kHoldingRegisters;
    if (function == kWriteCoil && value != 0x0000 && value != 0xFF00) {
        return {kIllegalValue, "a coil takes 0x0000 (off) or 0xFF00 (on)"};
    }
    if (function == kWriteCoils || function == kWriteRegisters) {
        const int most = coils ? kMaxWriteBits : kMaxWriteRegisters;
        const std::size_t bytes = coils ? (count + 7u) / 8u : count * 2u;
        if (count < 1 || count > most || dataSize != bytes) {
            return {kIllegalValue, "a count of values that its bytes do not carry"};
        }
    }
    if (address + count > table) {
        return {kIllegalAddress,
                coils ? "coils are 0 to 3 (relays 1 to 4)" : "the holding register is 0 (the PWM)"};
    }
    for (int i = 0; i < WriteCount(); ++i) {
        const CModuleOutput* output = nullptr;
        int set = 0;
        WriteAt(i, &output, &set);
        if (!output->Takes(set)) {
            return {kIllegalValue, "the PWM duty is 0 to 100"};
        }
    }
    return {};
}

void CModbusRequest::WriteAt(int index, const CModuleOutput** output, int* set) const {
    const int at = address + index;
    switch (function) {
        case kWriteCoil:
            *output = CRegisterMap::CoilOutput(at);
            *set = value == 0xFF00 ? 1 : 0;
            break;
        case kWriteCoils:
            *output = CRegisterMap::CoilOutput(at);
            *set = data[index / 8] >> (index % 8) & 1;
            break;
        case kWriteRegister:
            *output = CRegisterMap::HoldingOutput(at);
            *set = value;
            break;
        default:
            *output = CRegisterMap::HoldingOutput(at);
            *set = Word(data + 2 * index);
            break;
    }
}
