#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/escaped.h"
#include "tests/protocol/recording_path.h"

namespace {

using namespace std::string_literals;

// One table row: lines fed one by one to a fresh parser, and what must follow.
struct LineCase {
    const char* name;
    std::vector<std::string> lines;
    std::string expectedRecord;  // CRecordingView::Describe of the record afterwards
    int shows;
    int repaints;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name << ":";
    for (const auto& l : c.lines) {
        *os << " <" << Escaped(l) << ">";
    }
}

class ParserLines : public testing::TestWithParam<LineCase> {};

TEST_P(ParserLines, UpdatesRecordAndSink) {
    const LineCase& c = GetParam();
    CRecordingPath path;
    for (const auto& line : c.lines) {
        path.Parse(line);
    }
    EXPECT_EQ(CRecordingView::Describe(path.record), c.expectedRecord);
    EXPECT_EQ(path.view.Count("show"), static_cast<std::size_t>(c.shows));
    EXPECT_EQ(path.view.Count("repaint"), static_cast<std::size_t>(c.repaints));
}

const char* const kZero = "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000";

INSTANTIATE_TEST_SUITE_P(
    Table, ParserLines,
    testing::Values(
        LineCase{"time_after_noise",
                 {"xx#TIME,100\r\n"},
                 "time=100 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000",
                 1,
                 0},
        LineCase{"empty_time_reads_nothing_of_an_earlier_line",
                 {"#TIME,12345\r\n", "#TIME,\r\n"},
                 kZero,
                 2,
                 0},
        LineCase{"time_negative_and_spaced",
                 {"#TIME, -42\r\n"},
                 "time=-42 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000",
                 1,
                 0},
        LineCase{"time_saturates",
                 {"#TIME,99999999999\r\n"},
                 "time=2147483647 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000",
                 1,
                 0},
        LineCase{"time_saturates_below",
                 {"#TIME,-99999999999\r\n"},
                 "time=-2147483648 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000",
                 1,
                 0},
        // Far beyond 64 bits too: the value must stop growing digit by digit.
        LineCase{"time_of_24_digits_saturates",
                 {"#TIME,999999999999999999999999\r\n"},
                 "time=2147483647 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=00000",
                 1,
                 0},
        LineCase{"impulses_of_24_digits_saturate_below",
                 {"#IMPL,1,-999999999999999999999999\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=-2147483648 in=00000",
                 0,
                 0},
        // A counter is whole to its last digit: past 2^24 a float would round it.
        LineCase{"impulses_past_a_floats_digits_stay_whole",
                 {"#IMPL,1,16777217\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=16777217 in=00000",
                 0,
                 0},
        LineCase{"impulses_of_24_digits_saturate_above",
                 {"#IMPL,1,999999999999999999999999\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=2147483647 in=00000",
                 0,
                 0},
        LineCase{"time_clears_readings_keeps_inputs",
                 {"#RD,ALL,10001\r\n", "#TMP,1,21.5\r\n", "#IMPL,1,9\r\n", "#TIME,7\r\n"},
                 "time=7 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=10001",
                 1,
                 1},
        LineCase{"inputs_set",
                 {"#RD,ALL,10110\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=10110",
                 0,
                 1},
        LineCase{"inputs_same_again_no_repaint",
                 {"#RD,ALL,10110\r\n", "#RD,ALL,10110\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=10110",
                 0,
                 1},
        LineCase{"inputs_extra_characters_ignored",
                 {"#RD,ALL,0100199\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=01001",
                 0,
                 1},
        // A bad character anywhere leaves every state as it was.
        LineCase{"inputs_bad_character", {"#RD,ALL,1x111\r\n"}, kZero, 0, 0},
        LineCase{"inputs_bad_last_character", {"#RD,ALL,1111x\r\n"}, kZero, 0, 0},
        LineCase{"inputs_too_short", {"#RD,ALL,111\r\n"}, kZero, 0, 0},
        LineCase{"inputs_cut_at_line_end", {"#RD,ALL,1111"}, kZero, 0, 0},
        LineCase{"inputs_bad_keeps_earlier",
                 {"#RD,ALL,11000\r\n", "#RD,ALL,0011?\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=0 in=11000",
                 0,
                 1},
        LineCase{"temperature_2",
                 {"#TMP,2,-4.25\r\n"},
                 "time=0 tmp=0.000,-4.250 adc=0.000,0.000 impl=0 in=00000",
                 0,
                 0},
        LineCase{"temperature_rounding",
                 {"#TMP,1,23.4567\r\n", "#TMP,2,0.1\r\n"},
                 "time=0 tmp=23.457,0.100 adc=0.000,0.000 impl=0 in=00000",
                 0,
                 0},
        LineCase{"temperature_exponent",
                 {"#TMP,1,2.5e1\r\n", "#TMP,2,7e\r\n"},
                 "time=0 tmp=25.000,7.000 adc=0.000,0.000 impl=0 in=00000",
                 0,
                 0},
        LineCase{"temperature_bad_channel",
                 {"#TMP,3,20\r\n", "#TMP,1;20\r\n", "#TMP,\r\n"},
                 kZero,
                 0,
                 0},
        LineCase{
            "temperature_missing_number_stores_zero", {"#TMP,1,5\r\n", "#TMP,1,\r\n"}, kZero, 0, 0},
        LineCase{"temperature_huge_is_infinite",
                 {"#TMP,1,1e999\r\n"},
                 "time=0 tmp=inf,0.000 adc=0.000,0.000 impl=0 in=00000",
                 0,
                 0},
        LineCase{"adc_then_impulses",
                 {"#ADC,2,3.3\r\n", "#IMPL,1,57\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,3.300 impl=57 in=00000",
                 0,
                 0},
        LineCase{"adc_comma_decimal_stops",
                 {"#ADC,1,3,3\r\n"},
                 "time=0 tmp=0.000,0.000 adc=3.000,0.000 impl=0 in=00000",
                 0,
                 0},
        LineCase{"impulses_empty_field",
                 {"#IMPL,,12\r\n"},
                 "time=0 tmp=0.000,0.000 adc=0.000,0.000 impl=12 in=00000",
                 0,
                 0},
        LineCase{"impulses_no_second_comma", {"#IMPL,1,5\r\n", "#IMPL,5\r\n"}, kZero, 0, 0},
        LineCase{"keywords_are_case_sensitive",
                 {"#time,5\r\n", "#Tmp,1,5\r\n", "TIME,5\r\n"},
                 kZero,
                 0,
                 0},
        LineCase{"only_first_hash_counts", {"a#b#TIME,5\r\n"}, kZero, 0, 0},
        LineCase{"lone_lf_line", {"\n"}, kZero, 0, 0}));

// One table row for INF lines: what the identity holds afterwards.
struct InfoCase {
    const char* name;
    std::vector<std::string> lines;
    bool matched;
    std::string firmware;
    std::string serialNumber;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name << ":";
    for (const auto& l : c.lines) {
        *os << " <" << Escaped(l) << ">";
    }
}

class ParserInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(ParserInfo, FillsIdentity) {
    const InfoCase& c = GetParam();
    CRecordingPath path;
    for (const auto& line : c.lines) {
        path.Parse(line);
    }
    EXPECT_EQ(path.identity.matched, c.matched);
    EXPECT_EQ(Escaped(path.identity.firmware), Escaped(c.firmware));
    EXPECT_EQ(Escaped(path.identity.serialNumber), Escaped(c.serialNumber));
    EXPECT_EQ(CRecordingView::Describe(path.record), kZero);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserInfo,
    testing::Values(
        InfoCase{"plain", {"#INF,Lu-Sen,1.02,AB12345\r\n"}, true, "1.02", "AB12345"},
        InfoCase{"other_name", {"#INF,Other,1.0,77\r\n"}, false, "", ""},
        InfoCase{"other_name_keeps_earlier",
                 {"#INF,Lu-Sen,1.2,000123\r\n", "#INF,Other,1.0,77\r\n"},
                 true,
                 "1.2",
                 "000123"},
        InfoCase{"name_prefix_only", {"#INF,Lu-Sen2,1.0,7\r\n"}, false, "", ""},
        InfoCase{"empty_fields", {"#INF,Lu-Sen,,\r\n"}, true, "", ""},
        InfoCase{"later_line_replaces_both",
                 {"#INF,Lu-Sen,1.2,000123\r\n", "#INF,Lu-Sen,,\r\n"},
                 true,
                 "",
                 ""},
        // The CR LF that ends the line belongs to no field.
        InfoCase{"no_serial_field", {"#INF,Lu-Sen,1.0\r\n"}, true, "1.0", ""},
        InfoCase{"eight_character_firmware_no_serial",
                 {"#INF,Lu-Sen,ABCDEFGH\r\n"},
                 true,
                 "ABCDEFGH",
                 ""},
        InfoCase{"name_only", {"#INF,Lu-Sen\r\n"}, true, "", ""},
        // An over-long firmware keeps 8 characters; the rest of its field is skipped.
        InfoCase{"long_firmware", {"#INF,Lu-Sen,ABCDEFGHIJ,SN9\r\n"}, true, "ABCDEFGH", "SN9"},
        InfoCase{"serial_keeps_commas", {"#INF,Lu-Sen,1.0,A,B,C\r\n"}, true, "1.0", "A,B,C"},
        InfoCase{"long_serial_keeps_32",
                 {"#INF,Lu-Sen,1,0123456789012345678901234567890123456789\r\n"},
                 true,
                 "1",
                 "01234567890123456789012345678901"},
        InfoCase{"zero_byte_ends_text",
                 {"#INF,Lu-Sen,1.\0"
                  "5,S\0N\r\n"s},
                 true,
                 "1.",
                 "S"},
        InfoCase{"high_bytes_kept",
                 {"#INF,Lu-Sen,\xB5"
                  "1,\xE9t\xE9\r\n"},
                 true,
                 "\xB5"
                 "1",
                 "\xE9t\xE9"}));

TEST(ParserTime, ShowsTheFrameItEnds) {
    CRecordingPath path;
    path.Parse("#TIME,7\r\n");
    path.Parse("#TMP,1,21.5\r\n");
    path.Parse("#TIME,8\r\n");
    ASSERT_EQ(path.view.frames.size(), 2u);
    EXPECT_EQ(path.view.frames[1].time, 7);
    EXPECT_FLOAT_EQ(path.view.frames[1].temperature[0], 21.5f);
    EXPECT_EQ(path.view.frames[1].adc[0], 0.0f);
    EXPECT_EQ(path.record.time, 8);
    EXPECT_EQ(path.record.temperature[0], 0.0f);
}

TEST(ParserBounds, NumbersStopAtTheLineEnd) {
    // A line handed over from the start of a buffer that holds more digits beyond it.
    const std::string buffer = "#TIME,\r\n12345";
    CRecordingPath path;
    path.parser.ParseLine(reinterpret_cast<const unsigned char*>(buffer.data()), 8);
    EXPECT_EQ(path.record.time, 0);
    const std::string tmp = "#TMP,1,\r\n99";
    path.parser.ParseLine(reinterpret_cast<const unsigned char*>(tmp.data()), 9);
    EXPECT_EQ(path.record.temperature[0], 0.0f);
}

// The text of a reading as the module or a noisy line might carry it: short and long
// digit runs, leading zeros, fractions, exponents far beyond float and double.
std::string RealText(std::uint32_t& state) {
    auto next = [&state](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    std::string text;
    const char* signs[] = {"", "", "-", "+"};
    text += signs[next(4)];
    const std::uint32_t integer = next(25);
    for (std::uint32_t i = 0; i < integer; ++i) {
        text += static_cast<char>('0' + next(10));
    }
    if (next(3) != 0) {
        text += '.';
        const std::uint32_t fraction = next(30);
        for (std::uint32_t i = 0; i < fraction; ++i) {
            text += static_cast<char>('0' + next(10));
        }
    }
    if (next(4) == 0) {
        text += next(2) == 0 ? "e" : "E-";
        text += std::to_string(next(400));
    }
    return text;
}

// The reading is what the C library's conversion makes of the same text in the "C"
// locale, to the last bit of the float, over many kinds of number.
TEST(ParserReals, MatchTheCLibraryBitForBit) {
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        const std::string text = RealText(state);
        if (text.substr(0, text.find_first_of("eE")).find_first_of("0123456789") ==
            std::string::npos) {
            continue;  // no number at all reads as 0: the tables say so
        }
        CRecordingPath path;
        path.Parse("#TMP,2," + text + "\r\n");
        const float expected = static_cast<float>(std::strtod(text.c_str(), nullptr));
        ASSERT_EQ(std::memcmp(&path.record.temperature[1], &expected, sizeof expected), 0)
            << "<" << text << "> read as " << path.record.temperature[1] << ", not " << expected;
    }
}

// The module's decimal point is '.', whatever the user's locale says.
TEST(ParserReals, IgnoreALocaleWithADecimalComma) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252",
                                  "de-DE"};
    const char* set = nullptr;
    for (const char* name : commaLocales) {
        if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr) {
            break;
        }
    }
    if (set == nullptr) {
        GTEST_SKIP() << "this machine has no locale with a decimal comma";
    }
    const char point = *std::localeconv()->decimal_point;
    CRecordingPath path;
    path.Parse("#TMP,1,21.5\r\n");
    path.Parse("#ADC,2,-0.125e1\r\n");
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_EQ(point, ',') << set;
    EXPECT_EQ(path.record.temperature[0], 21.5f);
    EXPECT_EQ(path.record.adc[1], -1.25f);
}

TEST(ParserBounds, EmptyAndNullLinesAreIgnored) {
    CRecordingPath path;
    path.parser.ParseLine(nullptr, 0);
    path.Parse("");
    path.Parse("#");
    EXPECT_TRUE(path.view.events.empty());
}

}  // namespace
