/*
 * Checks how CRtuFrame finds the first Modbus RTU frame in a run of bytes, computes its CRC and
 * converts between RTU and the MBAP framing of Modbus TCP. Byte runs are written as hex text,
 * which Bytes turns into vectors. The table suite hands each run to Find with its quiet flag and
 * compares the verdict and the size, while the last test takes fixed frames through both
 * conversions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/rtu_frame.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    // Empty text yields no words and so an empty vector, which the "nothing" row needs.
    for (std::string word; in >> word;) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

struct Row {
    const char* what;
    const char* bytes;
    bool quiet;
    CRtuFrame::EFrame found;
    std::size_t size;  // when not Partial
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.what << ": " << row.bytes << (row.quiet ? " (quiet)" : "");
}

class RtuFind : public testing::TestWithParam<Row> {};

TEST_P(RtuFind, SizesTheFirstFrame) {
    const Row& row = GetParam();
    const std::vector<std::uint8_t> bytes = Bytes(row.bytes);
    std::size_t size = 0;
    EXPECT_EQ(CRtuFrame::Find(bytes.data(), bytes.size(), row.quiet, &size), row.found);
    // Bad rows have their size compared too: a read request with a wrong CRC still measures 8
    // bytes.
    if (row.found != CRtuFrame::EFrame::Partial) {
        EXPECT_EQ(size, row.size);
    }
}

using E = CRtuFrame::EFrame;

// Sizes of writes follow from the byte count at index 6: with 01 there, 7 bytes + 1 data byte + 2
// CRC bytes = 10; with 02 it is 11.
INSTANTIATE_TEST_SUITE_P(
    Table, RtuFind,
    testing::Values(
        Row{"read", "01 03 00 00 00 0A C5 CD", false, E::Whole, 8},
        Row{"read, another behind it", "01 04 00 00 00 28 F0 14 01 03", false, E::Whole, 8},
        Row{"read cut short", "01 03 00 00 00 0A C5", false, E::Partial, 0},
        // A USB adapter's pause inside a frame is no end of it.
        Row{"read cut short, quiet", "01 03 00 00 00 0A C5", true, E::Partial, 0},
        Row{"read, CRC wrong", "01 03 00 00 00 0A C5 CE", false, E::Bad, 8},
        Row{"write coils", "03 0F 00 00 00 04 01 0D 7E 8A", false, E::Whole, 10},
        Row{"write coils, byte count not there", "03 0F 00 00 00 04", false, E::Partial, 0},
        Row{"write register", "03 10 00 00 00 01 02 00 2A 3E EF", false, E::Whole, 11},
        // Functions outside the map: only the silence ends them.
        Row{"diagnostics", "03 08 00 00 12 34 EC 9E", false, E::Partial, 0},
        Row{"diagnostics, quiet", "03 08 00 00 12 34 EC 9E", true, E::Whole, 8},
        Row{"device identity, quiet", "03 2B 0E 01 00 09 B7", true, E::Whole, 7},
        Row{"device identity, CRC wrong", "03 2B 0E 01 00 09 B8", true, E::Bad, 7},
        Row{"one byte, quiet", "03", true, E::Bad, 1},
        Row{"three bytes, quiet", "03 41 00", true, E::Bad, 3},
        Row{"nothing", "", true, E::Partial, 0}));

TEST(RtuFrame, CrcAndMbapGoBothWays) {
    const std::vector<std::uint8_t> frame = Bytes("01 03 00 00 00 0A C5 CD");
    EXPECT_EQ(CRtuFrame::Crc(frame.data(), 6), 0xCDC5) << "low byte first on the wire";
    // Six bytes go in front and the two CRC bytes go away, so 8 bytes become 12.
    std::vector<std::uint8_t> mbap(frame.size() + CRtuFrame::kMbapLonger);
    CRtuFrame::ToMbap(frame.data(), frame.size(), mbap.data());
    EXPECT_EQ(mbap, Bytes("00 00 00 00 00 06 01 03 00 00 00 0A"));
    // An answer: 3 registers' worth back into RTU, its CRC added.
    const std::vector<std::uint8_t> answer = Bytes("00 00 00 00 00 05 01 03 02 00 2A");
    std::uint8_t back[CRtuFrame::kMost];
    const std::size_t size = CRtuFrame::FromMbap(answer.data(), answer.size(), back);
    // 11 - 6 + 2 = 7. Stopping here on another size keeps the checks below from reading bytes of
    // back that were not written.
    ASSERT_EQ(size, 7u);
    EXPECT_EQ(CRtuFrame::Crc(back, size - 2), back[5] | back[6] << 8);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 5), Bytes("01 03 02 00 2A"));
    EXPECT_EQ(CRtuFrame::FromMbap(answer.data(), 7, back), 0u) << "shorter than a header";
}

}  // namespace
