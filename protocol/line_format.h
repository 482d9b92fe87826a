#pragma once

#include <cstdint>

// The module's reply lines on the wire: 8-bit text ended by the pair CR LF. A line
// longer than kCapacity bytes, its ending included, is not one the module sends.
namespace line_format {

constexpr std::uint32_t kCapacity = 512;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

}  // namespace line_format
