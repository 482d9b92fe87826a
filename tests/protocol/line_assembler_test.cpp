#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/escaped.h"
#include "tests/protocol/recording_path.h"

namespace {

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// A stream as the module might send it, and the trace it must leave whole.
struct StreamCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bytes.size() << " bytes)";
}

std::string TraceOfChunks(const std::string& bytes, const std::vector<std::size_t>& cuts) {
    CRecordingPath path;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        path.Feed(bytes.substr(at, cut - at));
        at = cut;
    }
    path.Feed(bytes.substr(at));
    return path.Trace();
}

class AssemblerSplits : public testing::TestWithParam<StreamCase> {};

// However the link cuts the stream, the same lines come out.
TEST_P(AssemblerSplits, SameResultAtEverySplit) {
    const std::string& bytes = GetParam().bytes;
    const std::string whole = TraceOfChunks(bytes, {});
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ASSERT_EQ(TraceOfChunks(bytes, {cut}), whole)
            << "split at " << cut << ": <" << Escaped(bytes.substr(0, cut)) << "> + <"
            << Escaped(bytes.substr(cut)) << ">";
    }
    for (std::size_t size : {1u, 2u, 3u, 7u, 256u}) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = size; cut < bytes.size(); cut += size) {
            cuts.push_back(cut);
        }
        ASSERT_EQ(TraceOfChunks(bytes, cuts), whole) << "chunks of " << size;
    }
}

const std::string kFrame =
    "#TIME,12\r\n#TMP,1,20.5\r\n#TMP,2,-4.25\r\n#ADC,1,1.5\r\n#ADC,2,3.3\r\n#IMPL,1,57\r\n"
    "#RD,ALL,10110\r\n#INF,Lu-Sen,1.02,AB12345\r\n#TIME,13\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, AssemblerSplits,
    testing::Values(StreamCase{"frame", kFrame},
                    StreamCase{"noise_and_lone_endings",
                               "\r\r\n\n#TIME,1\n#TMP,1,5\r\r\n#TIME,2\r\nxx\r#RD,ALL,11111\r\n"},
                    StreamCase{"over_long_line_then_frame", Repeat('z', 600) + kFrame},
                    StreamCase{"cr_at_the_edge", Repeat('z', 511) + "\r\n" + kFrame}));

// One table row: bytes fed whole, and the record they leave.
struct EdgeCase {
    const char* name;
    std::string bytes;
    int shows;
    int time;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name << " (" << c.bytes.size() << " bytes)";
}

class AssemblerEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(AssemblerEdges, LinesEndOnlyAtCrLfWithinTheBuffer) {
    const EdgeCase& c = GetParam();
    CRecordingPath path;
    path.Feed(c.bytes);
    EXPECT_EQ(path.view.Count("show"), static_cast<std::size_t>(c.shows));
    EXPECT_EQ(path.record.time, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssemblerEdges,
    testing::Values(
        EdgeCase{"two_lines", "#TIME,12\r\n#TIME,13\r\n", 2, 13},
        EdgeCase{"lone_lf_stays_in_line", "#TIME,5\n#TIME,6\r\n", 1, 5},
        EdgeCase{"cr_then_other_stays_in_line", "#TIME,5\rx#TIME,6\r\n", 1, 5},
        EdgeCase{"no_end_no_line", "#TIME,5", 0, 0},
        // 512 bytes ending in CR LF are one line.
        EdgeCase{"exactly_512", "#TIME,9" + Repeat(' ', 503) + "\r\n", 1, 9},
        // 511 bytes, then the CR fills the buffer: the line is dropped, the LF alone
        // becomes a line of its own, and the next line starts clean.
        EdgeCase{"cr_is_512th", "#TIME,9" + Repeat(' ', 504) + "\r\n#TIME,4\r\n", 1, 4},
        EdgeCase{"line_of_513_is_dropped", "#TIME,9" + Repeat(' ', 504) + "x\r\n", 0, 0},
        // The first 512 of 600 bytes are dropped; the line is the other 88 and the TIME.
        EdgeCase{"600_then_time", "#TIME,9" + Repeat('z', 593) + "#TIME,5\r\n", 1, 5},
        EdgeCase{"600_noise_keeps_the_hash_of_the_second_part",
                 Repeat('z', 512) + "#TIME,8" + Repeat('z', 81) + "\r\n", 1, 8},
        EdgeCase{"4KiB_then_time", Repeat('#', 4096) + "\r\n#TIME,3\r\n", 1, 3}));

TEST(Assembler, FeedOfNothingChangesNothing) {
    CRecordingPath path;
    path.Feed("#TIME,5\r");
    EXPECT_EQ(path.assembler.Take(nullptr, 0), 0);
    path.Feed("\n");
    EXPECT_EQ(path.record.time, 5);
}

TEST(Assembler, ResetDropsTheHalfLine) {
    CRecordingPath path;
    path.Feed("#TIME,5\r");
    path.assembler.Reset();
    path.Feed("\n#TIME,6\r\n");
    EXPECT_EQ(path.view.Count("show"), 1u);
    EXPECT_EQ(path.record.time, 6);
}

// A CR fed before the reset must not pair with an LF fed after it: the LF then starts
// a new line, and a line of 512 bytes after it no longer fits.
TEST(Assembler, ResetForgetsTheLastByte) {
    CRecordingPath path;
    path.Feed("#TIME,5\r");
    path.assembler.Reset();
    const std::string full = "#TIME,7" + Repeat(' ', 503) + "\r\n";
    ASSERT_EQ(full.size(), 512u);
    path.Feed("\n" + full);
    EXPECT_EQ(path.view.Count("show"), 0u) << path.Trace();
    EXPECT_EQ(path.record.time, 0);
}

// A shorter line never picks up the tail of a longer one from before.
TEST(Assembler, StaleBytesAreNotPartOfALine) {
    CRecordingPath path;
    path.Feed("#TIME,123456789\r\n#TIME,\r\n");
    EXPECT_EQ(path.record.time, 0);
}

}  // namespace
