#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/connection_log.h"

namespace {

using Clock = CConnectionLog::Clock;
using std::chrono::seconds;

// A SCADA that connects for each poll: one line when it first comes, then a summary a
// minute, not two lines a poll; a quiet minute, and the next client is a line again.
TEST(ConnectionLog, ClientsThatComeAndGoAreSummedUpOnceAMinute) {
    std::vector<std::string> lines;
    CConnectionLog log(false, [&](const std::string& line) { lines.push_back(line); });
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        const auto at = start + std::chrono::milliseconds(1000 * i);
        log.Connected(i % 2 == 0 ? "10.0.0.1:4000" : "10.0.0.2:4000", at);
        log.Left(i % 2 == 0 ? "10.0.0.1:4000" : "10.0.0.2:4000", "");
        log.Tick(at);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Modbus client 10.0.0.1:4000 connected"}));
    EXPECT_NEAR(log.DueInS(start + seconds(50)), 10.0, 0.01);
    log.Tick(start + seconds(60));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Modbus: 49 connections from 2 addresses in the last minute");
    // One more in the next minute, then a quiet one: the summary, then nothing.
    log.Connected("10.0.0.1:4001", start + seconds(70));
    log.Tick(start + seconds(120));
    EXPECT_EQ(lines.back(), "Modbus: 1 connection from 1 address in the last minute");
    log.Tick(start + seconds(180));
    EXPECT_EQ(lines.size(), 3u);
    log.Connected("10.0.0.3:4000", start + seconds(300));
    EXPECT_EQ(lines.back(), "Modbus client 10.0.0.3:4000 connected");
}

TEST(ConnectionLog, VerboseSaysEveryConnectAndLeave) {
    std::vector<std::string> lines;
    CConnectionLog log(true, [&](const std::string& line) { lines.push_back(line); });
    const Clock::time_point now = Clock::now();
    log.Connected("10.0.0.1:4000", now);
    log.Left("10.0.0.1:4000", "");
    log.Connected("10.0.0.1:4001", now);
    log.Left("10.0.0.1:4001", "Connection reset by peer");
    log.Tick(now + seconds(61));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Modbus client 10.0.0.1:4000 connected", "Modbus client 10.0.0.1:4000 left",
                  "Modbus client 10.0.0.1:4001 connected",
                  "Modbus client 10.0.0.1:4001 left (Connection reset by peer)"}));
}

}  // namespace
