#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "control/port_wait.h"

namespace {

using std::chrono::milliseconds;

struct CPair {
    CPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~CPair() {
        for (const int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    int ends[2] = {-1, -1};
};

// A socket closed and another opened under the same number between two waits (a
// Modbus client leaving and the next one accepted in one turn): the set the system
// keeps dropped the old one at its close, and the new one must be waited on.
TEST(PortWaitPosix, WaitsOnASocketThatTookAClosedOnesNumber) {
    CPortWait wait;
    CPortWait::CReady ready;
    CPair first;
    const int number = first.ends[0];
    wait.Wait({}, {{number, 1}}, milliseconds(0), &ready);
    EXPECT_TRUE(ready.sockets.empty());

    CPair second;
    ::close(first.ends[0]);
    ASSERT_EQ(::dup2(second.ends[0], number), number);
    ::close(second.ends[0]);
    second.ends[0] = number;
    first.ends[0] = -1;
    ASSERT_EQ(::write(second.ends[1], "x", 1), 1);
    wait.Wait({}, {{number, 2}}, milliseconds(2000), &ready);
    EXPECT_TRUE(ready.Readable(number)) << "the new socket under the old number was not waited on";
}

// Each readable socket is said by its number, and only those; one that is no longer
// given is no longer waited on.
TEST(PortWaitPosix, SaysWhichSocketsAreReadable) {
    CPortWait wait;
    CPortWait::CReady ready;
    CPair quiet, spoken, dropped;
    ASSERT_EQ(::write(spoken.ends[1], "x", 1), 1);
    ASSERT_EQ(::write(dropped.ends[1], "x", 1), 1);
    wait.Wait({}, {{quiet.ends[0], 1}, {spoken.ends[0], 2}, {dropped.ends[0], 3}},
              milliseconds(2000), &ready);
    EXPECT_FALSE(ready.Readable(quiet.ends[0]));
    EXPECT_TRUE(ready.Readable(spoken.ends[0]));
    EXPECT_TRUE(ready.Readable(dropped.ends[0]));

    wait.Wait({}, {{quiet.ends[0], 1}, {spoken.ends[0], 2}}, milliseconds(2000), &ready);
    EXPECT_EQ(ready.sockets, std::vector<int>{spoken.ends[0]});
}

}  // namespace
