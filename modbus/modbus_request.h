#pragma once

#include <cstddef>
#include <cstdint>

class CModuleOutput;

// One Modbus TCP request as a client sent it: its frame found in the bytes of the
// connection, read, and checked against the register map (CRegisterMap). Only
// libmodbus builds the answers; this says which answer is due. Platform-free, no
// I/O, no allocation: a request points into the frame it was read from.
class CModbusRequest {
public:
    enum class EFrame { Whole, Partial, Malformed };
    // Modbus exception codes.
    static constexpr int kIllegalFunction = 0x01;
    static constexpr int kIllegalAddress = 0x02;
    static constexpr int kIllegalValue = 0x03;
    static constexpr int kGatewayPath = 0x0A;
    static constexpr int kGatewayTarget = 0x0B;
    static constexpr std::size_t kHeader = 7;  // MBAP: transaction, protocol, length, unit
    // The functions of the map.
    static constexpr std::uint8_t kReadCoils = 0x01;
    static constexpr std::uint8_t kReadDiscreteInputs = 0x02;
    static constexpr std::uint8_t kReadHoldingRegisters = 0x03;
    static constexpr std::uint8_t kReadInputRegisters = 0x04;
    static constexpr std::uint8_t kWriteCoil = 0x05;
    static constexpr std::uint8_t kWriteRegister = 0x06;
    static constexpr std::uint8_t kWriteCoils = 0x0F;
    static constexpr std::uint8_t kWriteRegisters = 0x10;

    // Where the first frame of bytes ends: *size its length when Whole. Malformed when
    // its protocol id is not 0 or its length field is below 2 or above 254: nothing
    // after it can be trusted to start a frame.
    //   00 01 00 00 00 06 01 03 00 00 00 28  (read 40 input registers of unit 1)
    static EFrame Find(const std::uint8_t* bytes, std::size_t count, std::size_t* size);

    // A whole frame as Find found it. False when its length field disagrees with what
    // its function carries (a length that lies, bytes beyond the request), or its
    // function is 0x80 or above (an exception's code). Another function outside the map
    // reads with any data: it is answered kIllegalFunction.
    bool Read(const std::uint8_t* frame, std::size_t size);

    // What the map says of the request: served (exception 0), or the exception due and
    // why, a static text for the stderr line of a refused write. Whether the unit is
    // served or its module online is the gateway's to say.
    struct CVerdict {
        int exception = 0;
        const char* why = "";
        bool Served() const { return exception == 0; }
    };
    CVerdict Check(bool readOnly) const;

    bool IsWrite() const;
    // The outputs a checked write sets, in order: for a write of several coils every
    // coil of its range, changed or not.
    int WriteCount() const { return IsWrite() ? count : 0; }
    void WriteAt(int index, const CModuleOutput** output, int* value) const;

    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t count = 0;             // of the values read or written; 1 for a single write
    std::uint16_t value = 0;             // a single write's
    const std::uint8_t* data = nullptr;  // a multiple write's values
    std::size_t dataSize = 0;
};
