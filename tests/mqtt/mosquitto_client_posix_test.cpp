#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include "mqtt/mosquitto_client.h"

namespace {

int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

// The client comes without libmosquitto's wake-up pair (two descriptors that every
// publish would write to), and the program's descriptor limit is as it was: the next
// open works.
TEST(MosquittoClientPosix, HoldsNoDescriptorAndLeavesTheLimit) {
    mosquitto_lib_init();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const int open = OpenDescriptors();
    mosquitto* client = NewMosquittoClient("nimla-test", true, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OpenDescriptors(), open) << "the client holds a socket pair";
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
}

}  // namespace
