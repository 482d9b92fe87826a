#include <gtest/gtest.h>

#include <string>

#include "protocol/iso_time.h"
#include "protocol/telemetry_record.h"
#include "record/frame_writer.h"

namespace {

// The rows and lines of a frame, as nimla-cli and the window write them.
TEST(FrameWriter, CsvRowAndWatchLineAsTheWindowShowsTheReadings) {
    CTelemetryRecord r;
    r.time = 42;
    r.temperature[0] = 23.4567f;
    r.temperature[1] = -4.25f;
    r.adc[0] = 0.1f;
    r.impulses = -7;
    r.inputs[0] = r.inputs[4] = 1;
    // 2026-12-16T10:20:30.123Z
    EXPECT_EQ(CFrameWriter::CsvRow(r, 1797416430123LL),
              "2026-12-16T10:20:30.123Z,42,23.457,-4.250,0.100,0.000,-7,1,0,0,0,1\n");
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(IsoTime(951782400999LL), "2000-02-29T00:00:00.999Z");
    EXPECT_EQ(IsoTime(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(CFrameWriter::WatchLine(r, 1797416430123LL),
              "2026-12-16T10:20:30.123Z  time 42  temp 23.457 -4.250  adc 0.100 0.000  "
              "impulses -7  inputs 10001\n");
    EXPECT_EQ(CFrameWriter::CsvHeader(),
              "host_time,module_time,temp1,temp2,adc1,adc2,impulses,in1,in2,in3,in4,in5\n");
}

}  // namespace
