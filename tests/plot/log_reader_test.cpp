#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "plot/log_reader.h"
#include "protocol/iso_time.h"
#include "record/frame_writer.h"

namespace {

const std::string kHeader = CFrameWriter::CsvHeader();
constexpr std::int64_t kStart = 1797415230000;

// A row as the writers write it, at kStart + ms, with module_time `time`.
std::string Row(std::int64_t ms, int time,
                const std::string& rest = "21.500,19.750,1.250,0.000,7,0,1,0,0,1") {
    return IsoTime(kStart + ms) + "," + std::to_string(time) + "," + rest + "\n";
}

struct LogCase {
    const char* name;
    std::string text;
    std::size_t rows;     // when read
    const char* warning;  // a part of it; "" for none
    const char* error;    // the whole message; null when it reads
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class LogReaderCases : public testing::TestWithParam<LogCase> {};

TEST_P(LogReaderCases, ReadOrRefuse) {
    const LogCase& c = GetParam();
    CLogTable table;
    std::string warning;
    const CFailure failure = CLogReader::Read(c.text, "run.csv", &table, &warning);
    if (c.error != nullptr) {
        EXPECT_EQ(failure.kind, CFailure::EKind::Invalid);
        EXPECT_EQ(failure.detail, c.error);
        return;
    }
    ASSERT_EQ(failure.detail, "");
    EXPECT_EQ(table.Rows(), c.rows);
    for (const auto& column : table.columns) {
        EXPECT_EQ(column.size(), c.rows);
    }
    if (*c.warning == '\0') {
        EXPECT_EQ(warning, "");
    } else {
        EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogReaderCases,
    testing::Values(
        LogCase{"three_rows", kHeader + Row(0, 1) + Row(1000, 2) + Row(2000, 3), 3, "", nullptr},
        // --append after a stop, and a reconnect: the module's clock starts again.
        LogCase{"appended_after_a_gap",
                kHeader + Row(0, 1) + Row(1000, 2) + Row(60000, 0) + Row(61000, 1), 4, "", nullptr},
        LogCase{"crlf_line_ends", kHeader.substr(0, kHeader.size() - 1) + "\r\n" + Row(0, 1), 1, "",
                nullptr},
        LogCase{"readings_beyond_float", kHeader + Row(0, 1, "inf,-inf,nan,-nan,7,0,1,0,0,1"), 1,
                "", nullptr},
        LogCase{"last_row_cut_short", kHeader + Row(0, 1) + Row(1000, 2) + "2026-12-16T10:4", 2,
                "run.csv:4: the last row is cut short", nullptr},
        // Its last number may have lost digits: without its line end it is not whole.
        LogCase{"last_row_without_line_end",
                kHeader + Row(0, 1) + Row(1000, 2).substr(0, Row(1000, 2).size() - 1), 1,
                "run.csv:3: the last row is cut short (no line end)", nullptr},
        LogCase{"empty_file", "", 0, "", "run.csv:1: the file is empty: not a Nimla log"},
        LogCase{"another_header", "time,temp\n1,2\n", 0, "",
                "run.csv:1: not a Nimla log: the first line is not the header "
                "host_time,module_time,temp1,temp2,adc1,adc2,impulses,in1,in2,in3,in4,in5"},
        LogCase{"binary",
                std::string("\x7f"
                            "ELF\0\0\x01\n",
                            8),
                0, "",
                "run.csv:1: not a Nimla log: the first line is not the header "
                "host_time,module_time,temp1,temp2,adc1,adc2,impulses,in1,in2,in3,in4,in5"},
        LogCase{"header_only", kHeader, 0, "", "run.csv:2: no rows: the log holds its header only"},
        LogCase{"header_and_a_cut_row", kHeader + "2026", 0, "",
                "run.csv:2: no rows: the log holds its header only"},
        LogCase{
            "field_missing",
            kHeader + Row(0, 1) + Row(1000, 2, "21.500,19.750,1.250,7,0,1,0,0,1") + Row(2000, 3), 0,
            "", "run.csv:3: 11 fields, not 12"},
        LogCase{"field_too_many",
                kHeader + Row(0, 1) + Row(1000, 2, "21.500,19.750,1.250,0.000,7,0,1,0,0,1,9") +
                    Row(2000, 3),
                0, "", "run.csv:3: 13 fields, not 12"},
        LogCase{"blank_line", kHeader + Row(0, 1) + "\n" + Row(2000, 3), 0, "",
                "run.csv:3: 1 field, not 12"},
        LogCase{"bad_number",
                kHeader + Row(0, 1, "2x.5,19.750,1.250,0.000,7,0,1,0,0,1") + Row(1, 2), 0, "",
                "run.csv:2: temp1 '2x.5' is not a number"},
        LogCase{"fraction_for_a_whole_number",
                kHeader + Row(0, 1, "21.5,19.75,1.25,0,7.5,0,1,0,0,1") + Row(1, 2), 0, "",
                "run.csv:2: impulses '7.5' is not a whole number"},
        LogCase{"empty_field", kHeader + Row(0, 1, "21.5,,1.25,0,7,0,1,0,0,1") + Row(1, 2), 0, "",
                "run.csv:2: temp2 '' is not a number"},
        LogCase{"bad_time",
                kHeader + "yesterday,1,21.500,19.750,1.250,0.000,7,0,1,0,0,1\n" + Row(1, 2), 0, "",
                "run.csv:2: host_time 'yesterday' is not a time such as 2026-12-16T10:20:30.123Z"},
        LogCase{"control_characters_are_not_printed",
                kHeader + Row(0, 1, "\x1b[2J,19.750,1.250,0.000,7,0,1,0,0,1") + Row(1, 2), 0, "",
                "run.csv:2: temp1 '?[2J' is not a number"},
        LogCase{
            "second_header", kHeader + Row(0, 1) + kHeader + Row(1000, 2), 0, "",
            "run.csv:3: host_time 'host_time' is not a time such as 2026-12-16T10:20:30.123Z"}));

TEST(LogReader, KeepsTheValuesAndPutsRowsInTimeOrder) {
    const std::string text = kHeader + Row(5000, 9, "1.500,2.250,0.125,3.000,40,1,0,1,0,1") +
                             Row(0, 1, "inf,19.750,1.250,0.000,7,0,1,0,0,1") +
                             Row(5000, 10, "1.000,2.000,3.000,4.000,41,0,0,0,0,0");
    CLogTable table;
    std::string warning;
    ASSERT_EQ(CLogReader::Read(text, "run.csv", &table, &warning).detail, "");
    ASSERT_EQ(table.Rows(), 3u);
    // The clock was set back between the first two rows: in time order, rows of the
    // same time as they came.
    EXPECT_EQ(table.hostMs, (std::vector<std::int64_t>{kStart, kStart + 5000, kStart + 5000}));
    EXPECT_EQ(table.columns[0], (std::vector<double>{1, 9, 10}));  // module_time
    EXPECT_TRUE(std::isnan(table.columns[1][0]));                  // temp1 inf
    EXPECT_EQ(table.columns[1][1], 1.5);
    EXPECT_EQ(table.columns[3][1], 0.125);  // adc1
    EXPECT_EQ(table.columns[5][2], 41);     // impulses
    EXPECT_EQ(table.columns[10][1], 1);     // in5
}

// More rows out of order than a small sort handles by insertion: rows that share a
// time keep the order they came in.
TEST(LogReader, RowsOfOneTimeKeepTheirOrderWhenSorted) {
    std::string text = kHeader;
    constexpr int kBlocks = 4;
    constexpr int kPerBlock = 12;
    // Blocks of rows written back in time, each block's rows sharing one time; the
    // module's clock counts the rows as written.
    for (int block = kBlocks - 1, time = 0; block >= 0; --block) {
        for (int i = 0; i < kPerBlock; ++i, ++time) {
            text += Row(block * 1000, time);
        }
    }
    CLogTable table;
    std::string warning;
    ASSERT_EQ(CLogReader::Read(text, "run.csv", &table, &warning).detail, "");
    ASSERT_EQ(table.Rows(), static_cast<std::size_t>(kBlocks * kPerBlock));
    for (std::size_t i = 1; i < table.Rows(); ++i) {
        ASSERT_LE(table.hostMs[i - 1], table.hostMs[i]) << i;
        if (table.hostMs[i - 1] == table.hostMs[i]) {
            EXPECT_EQ(table.columns[0][i], table.columns[0][i - 1] + 1) << "row " << i;
        }
    }
}

}  // namespace
