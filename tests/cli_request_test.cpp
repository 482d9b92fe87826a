/*
 * Checks two separate things: how ParseCliRequest reads a command line, and how CFrameWriter turns
 * a telemetry record into a CSV row. Refused lines come from a table and need only produce some
 * message on a single line; accepted ones are parsed in turn into one request and compared field
 * by field. The CSV test builds a record by hand and compares the whole row as text, so column
 * order, rounding and the line end are all fixed by it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_request.h"
#include "cli/frame_writer.h"
#include "protocol/telemetry_record.h"

namespace {

using Args = std::vector<std::string>;

// Carries no expected message, so a row passes whatever the reason for its refusal. Keep each row
// wrong in one way only, or it stops showing which rule refused it.
struct BadLine {
    const char* name;
    Args arguments;
};

// Called by gtest to describe a failing case; it is found through the namespace of BadLine.
// Brackets around each word keep an empty argument visible as <>.
void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name << ":";
    for (const auto& a : c.arguments) {
        *os << " <" << a << ">";
    }
}

class CliUsageErrors : public testing::TestWithParam<BadLine> {};

// Each is refused with one line saying what was wrong, before anything is opened.
TEST_P(CliUsageErrors, AreRefusedWithOneLine) {
    CCliRequest request;
    std::string error;
    // Device paths are allowed here, so no row is refused merely for the lack of them.
    EXPECT_FALSE(ParseCliRequest(GetParam().arguments, true, &request, &error));
    // A refusal without a text would leave the user with no explanation, so false alone is not
    // enough.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// The numbers lie just beyond what is accepted: relay 4, duty 100 and port 100 pass in the test
// below, while 5, 101 and 101 are refused here.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    testing::Values(BadLine{"nothing", {}}, BadLine{"unknown_command", {"blink"}},
                    BadLine{"relay_zero", {"relay", "0", "on"}},
                    BadLine{"relay_five", {"relay", "5", "on"}},
                    BadLine{"relay_text", {"relay", "x", "on"}},
                    BadLine{"relay_negative", {"relay", "-1", "on"}},
                    BadLine{"relay_empty", {"relay", "", "on"}},
                    BadLine{"relay_fraction", {"relay", "1.5", "on"}},
                    BadLine{"relay_state", {"relay", "1", "yes"}},
                    BadLine{"relay_state_two", {"relay", "1", "2"}},
                    BadLine{"relay_missing_state", {"relay", "1"}},
                    BadLine{"pwm_101", {"pwm", "101"}}, BadLine{"pwm_negative", {"pwm", "-1"}},
                    BadLine{"pwm_fraction", {"pwm", "5.5"}}, BadLine{"pwm_text", {"pwm", "x"}},
                    BadLine{"pwm_empty", {"pwm", ""}}, BadLine{"pwm_missing", {"pwm"}},
                    BadLine{"port_zero", {"--port", "0", "info"}},
                    BadLine{"port_101", {"--port", "101", "info"}},
                    BadLine{"port_text", {"--port", "COMX", "info"}},
                    BadLine{"port_missing_value", {"info", "--port"}},
                    BadLine{"port_twice", {"--port", "1", "--port", "2", "info"}},
                    BadLine{"log_without_file", {"log"}}, BadLine{"log_empty_file", {"log", ""}},
                    BadLine{"frames_zero", {"watch", "--frames", "0"}},
                    BadLine{"frames_text", {"watch", "--frames", "many"}},
                    BadLine{"seconds_zero", {"watch", "--seconds", "0"}},
                    BadLine{"seconds_negative", {"watch", "--seconds", "-3"}},
                    BadLine{"option_of_another_command", {"info", "--frames", "3"}},
                    BadLine{"append_on_watch", {"watch", "--append"}},
                    BadLine{"option_before_command", {"--frames", "3", "watch"}},
                    BadLine{"extra_operand", {"ports", "now"}}));

TEST(CliRequest, ReadsEachCommand) {
    CCliRequest r;
    std::string error;
    ASSERT_TRUE(ParseCliRequest({"--port", "com7", "relay", "3", "on"}, true, &r, &error)) << error;
    EXPECT_EQ(r.command, CCliRequest::ECommand::Relay);
    EXPECT_EQ(r.portNumber, 7);
    EXPECT_EQ(r.relay, 3);
    EXPECT_TRUE(r.relayOn);
    ASSERT_TRUE(ParseCliRequest({"relay", "4", "0"}, true, &r, &error)) << error;
    EXPECT_FALSE(r.relayOn);
    // Port 7 was set by the first parse into this same request, so it must have been cleared.
    EXPECT_FALSE(r.PortGiven());
    ASSERT_TRUE(ParseCliRequest({"pwm", "100", "--port", "100"}, true, &r, &error)) << error;
    EXPECT_EQ(r.pwm, 100);
    EXPECT_EQ(r.portNumber, 100);
    ASSERT_TRUE(ParseCliRequest({"--port", "/dev/ttyUSB0", "log", "-", "--append", "--frames", "5",
                                 "--seconds", "2.5", "--reconnect"},
                                true, &r, &error))
        << error;
    EXPECT_EQ(r.command, CCliRequest::ECommand::Log);
    // A path goes into device, where a COM port goes into portNumber.
    EXPECT_EQ(r.device, "/dev/ttyUSB0");
    EXPECT_EQ(r.file, "-");
    EXPECT_TRUE(r.append && r.reconnect);
    EXPECT_EQ(r.frames, 5);
    EXPECT_DOUBLE_EQ(r.seconds, 2.5);
    // Help replaces the command already read.
    ASSERT_TRUE(ParseCliRequest({"watch", "--help"}, true, &r, &error));
    EXPECT_EQ(r.command, CCliRequest::ECommand::Help);
    ASSERT_TRUE(ParseCliRequest({"--version"}, true, &r, &error));
    EXPECT_EQ(r.command, CCliRequest::ECommand::Version);
    // Without device files, a path is no port.
    EXPECT_FALSE(ParseCliRequest({"--port", "/dev/ttyS0", "info"}, false, &r, &error));
}

TEST(CliFrames, CsvRowAsTheWindowShowsTheReadings) {
    // The second adc value and the three middle inputs are left unset below, so the zeros expected
    // for them rely on a new record starting out zeroed.
    CTelemetryRecord r;
    r.time = 42;
    // Three decimals are written, so this is rounded up to 23.457, and -4.25 is padded to -4.250.
    r.temperature[0] = 23.4567f;
    r.temperature[1] = -4.25f;
    r.adc[0] = 0.1f;
    r.impulses = -7;
    r.inputs[0] = r.inputs[4] = 1;
    // 2026-12-16T10:20:30.123Z
    EXPECT_EQ(CFrameWriter::CsvRow(r, 1797416430123LL),
              "2026-12-16T10:20:30.123Z,42,23.457,-4.250,0.100,0.000,-7,1,0,0,0,1\n");
    EXPECT_EQ(CFrameWriter::IsoTime(0), "1970-01-01T00:00:00.000Z");
    // A leap day in a century year, which exists because 2000 is divisible by 400. The 999 ms must
    // stay milliseconds and not round up into the next second.
    EXPECT_EQ(CFrameWriter::IsoTime(951782400999LL), "2000-02-29T00:00:00.999Z");
}

}  // namespace
