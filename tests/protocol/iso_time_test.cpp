#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/iso_time.h"

namespace {

TEST(IsoTime, ReadsWhatItWrites) {
    for (const std::int64_t ms :
         {0LL, 1LL, 999LL, 1797415230123LL, 951782400000LL /* 2000-02-29 */, 4102444799999LL}) {
        std::int64_t back = -1;
        ASSERT_TRUE(ReadIsoTime(IsoTime(ms), &back)) << IsoTime(ms);
        EXPECT_EQ(back, ms) << IsoTime(ms);
    }
}

TEST(IsoTime, RefusesAnythingElse) {
    const char* bad[] = {
        "",
        "2026-12-16T10:20:30.123",    // no Z
        "2026-12-16T10:20:30Z",       // no ms
        "2026-12-16 10:20:30.123Z",   // blank for T
        "2026-12-16T10:20:30.123Z ",  // blank after
        "2026-13-16T10:20:30.123Z",   // month 13
        "2026-02-29T10:20:30.123Z",   // not a leap year
        "2026-12-00T10:20:30.123Z",   // day 0
        "2026-12-16T24:00:00.000Z",   // hour 24
        "2026-12-16T10:60:30.123Z",   // minute 60
        "2026-12-16T10:20:60.123Z",   // second 60
        "2026-12-16T10:20:30.1x3Z",   // not a digit
        "-026-12-16T10:20:30.123Z",   // a sign
        "2026-12-16T10:20:+0.123Z",   // a sign
    };
    for (const char* text : bad) {
        std::int64_t ms = 7;
        EXPECT_FALSE(ReadIsoTime(text, &ms)) << "'" << text << "'";
        EXPECT_EQ(ms, 7) << "'" << text << "'";
    }
}

}  // namespace
