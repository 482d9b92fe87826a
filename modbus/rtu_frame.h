#pragma once

#include <cstddef>
#include <cstdint>

// Modbus RTU's framing, on a serial line and on TCP (RTU over TCP): a frame is the
// unit, the PDU and a CRC-16 (low byte first). The gateway answers it as the MBAP
// frame that libmodbus's TCP side reads and answers (transaction 0), and turns the
// answer back. Platform-free, no I/O, no allocation.
class CRtuFrame {
public:
    enum class EFrame { Whole, Partial, Bad };
    // A frame's most bytes: unit, PDU of at most 253, CRC.
    static constexpr std::size_t kMost = 256;
    // The MBAP frame of an RTU frame of size bytes is this much longer.
    static constexpr std::size_t kMbapLonger = 4;

    // Where the first request of bytes ends. A request of the map's functions has the
    // size its function gives it (8 bytes for 1 to 6, 9 and its byte count for 15
    // and 16), so that it is answered without waiting for the line to fall silent,
    // and one right behind it (pipelined over TCP) is read right:
    //   01 04 00 00 00 28 F0 14  (read 40 input registers of unit 1)
    // Another function has no size a slave knows (08 diagnostics, 2B device identity,
    // a maker's own): its frame is the bytes there are once quiet is true (the line
    // fell silent for SilenceS, or a TCP read ended with them). *size is the frame's
    // length when Whole, the bytes to drop when Bad: a CRC that does not match, fewer
    // than 4 bytes, or more than kMost. A sized frame cut short stays Partial however
    // quiet the line is (a USB adapter hands a long frame over in pieces): its reader
    // gives up on it after a while of its own.
    static EFrame Find(const std::uint8_t* bytes, std::size_t count, bool quiet, std::size_t* size);

    // CRC-16 of Modbus (polynomial 0xA001 reflected, start 0xFFFF).
    static std::uint16_t Crc(const std::uint8_t* bytes, std::size_t count);

    // A Whole frame of size bytes as an MBAP frame (size + kMbapLonger bytes into
    // mbap): transaction 0, protocol 0, the length, then unit and PDU.
    static void ToMbap(const std::uint8_t* frame, std::size_t size, std::uint8_t* mbap);
    // An answer in MBAP form as an RTU frame: its unit and PDU, then the CRC. Returns
    // the frame's size (size - kMbapLonger), 0 for an answer shorter than its header.
    static std::size_t FromMbap(const std::uint8_t* mbap, std::size_t size, std::uint8_t* frame);

    // The silence that ends a frame at a baud rate: 3.5 characters (of 11 bits: start,
    // 8 data, parity or a second stop, stop), 1.75 ms above 19200 baud.
    static double SilenceS(int baudRate);
};
