/*
 * Tells where a Modbus RTU request ends in a buffer, checks its CRC, and converts between RTU and
 * MBAP framing by trading the CRC trailer for a header and back. A reader calls Find on the bytes
 * gathered so far, gives a Whole frame to ToMbap, and gives the answer to FromMbap, which computes
 * a new CRC. No state is kept between calls, and the caller owns every buffer.
 */
#include "modbus/rtu_frame.h"

#include <cstring>

#include "modbus/modbus_request.h"

namespace {

constexpr std::size_t kCrc = 2;
constexpr std::size_t kMbapHeader = 6;  // transaction, protocol, length

}  // namespace

std::uint16_t CRtuFrame::Crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>(crc >> 1 ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

CRtuFrame::EFrame CRtuFrame::Find(const std::uint8_t* bytes, std::size_t count, bool quiet,
                                  std::size_t* size) {
    std::size_t length = 0;
    bool sized = false;
    if (count >= 2) {
        const std::uint8_t function = bytes[1];
        if (function >= CModbusRequest::kReadCoils && function <= CModbusRequest::kWriteRegister) {
            length = 8;
            sized = true;
        } else if (function == CModbusRequest::kWriteCoils ||
                   function == CModbusRequest::kWriteRegisters) {
            // unit, function, address, count, byte count, values, CRC
            length = count >= 7 ? 9u + bytes[6] : 0;
            sized = true;
        } else if (quiet) {
            length = count;
        }
    }
    // A byte count of 248 already gives 9 + 248 = 257 bytes, more than kMost, so waiting for the
    // rest would be pointless and the buffer is given up at once.
    if (length > kMost || (!sized && count > kMost)) {
        *size = count;
        return EFrame::Bad;
    }
    if (length == 0 || length > count) {
        if (quiet && !sized && count > 0) {
            // One byte, then silence: not a frame.
            *size = count;
            return EFrame::Bad;
        }
        return EFrame::Partial;
    }
    *size = length;
    // Without this check the two bytes FF FF would pass as Whole, since the CRC of no bytes is the
    // start value 0xFFFF.
    if (length < 4) {
        return EFrame::Bad;
    }
    const std::uint16_t crc = Crc(bytes, length - kCrc);
    const bool matches = bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
    return matches ? EFrame::Whole : EFrame::Bad;
}

void CRtuFrame::ToMbap(const std::uint8_t* frame, std::size_t size, std::uint8_t* mbap) {
    const std::size_t carried = size - kCrc;  // unit and PDU
    mbap[0] = 0;
    mbap[1] = 0;
    mbap[2] = 0;
    mbap[3] = 0;
    // An 8-byte request carries 6 bytes, so the length field is 00 06 and the MBAP frame has 12.
    mbap[4] = static_cast<std::uint8_t>(carried >> 8);
    mbap[5] = static_cast<std::uint8_t>(carried & 0xFF);
    std::memcpy(mbap + kMbapHeader, frame, carried);
}

std::size_t CRtuFrame::FromMbap(const std::uint8_t* mbap, std::size_t size, std::uint8_t* frame) {
    // A unit and a function code are the least an answer can carry.
    if (size < kMbapHeader + 2) {
        return 0;
    }
    const std::size_t carried = size - kMbapHeader;
    std::memcpy(frame, mbap + kMbapHeader, carried);
    const std::uint16_t crc = Crc(frame, carried);
    frame[carried] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[carried + 1] = static_cast<std::uint8_t>(crc >> 8);
    return carried + kCrc;
}

double CRtuFrame::SilenceS(int baudRate) {
    constexpr double kCharacters = 3.5;
    constexpr double kBitsPerCharacter = 11;
    constexpr double kFastS = 0.00175;
    // 9600 baud gives 38.5 / 9600, about 4 ms; a rate of 0 or less takes the fixed figure and
    // never reaches the division.
    return baudRate > 19200 || baudRate <= 0 ? kFastS : kCharacters * kBitsPerCharacter / baudRate;
}
