#include <fcntl.h>
#include <sys/resource.h>

#include <mosquitto.h>

#include "mqtt/mosquitto_client.h"

namespace {

// The lowest descriptor number not in use: the next one the system hands out.
int LowestFree() {
    int fd = 0;
    while (fcntl(fd, F_GETFD) != -1) {
        ++fd;
    }
    return fd;
}

}  // namespace

mosquitto* NewMosquittoClient(const char* id, bool cleanSession, void* userdata) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return mosquitto_new(id, cleanSession, userdata);
    }
    // mosquitto_new opens no descriptor but the pair: with the limit at the next
    // number, its socketpair fails (EMFILE) and the client has none. The bridge is made
    // before the program serves, on its one thread: no other open waits in this moment.
    rlimit held = limit;
    held.rlim_cur = static_cast<rlim_t>(LowestFree());
    const bool lowered = setrlimit(RLIMIT_NOFILE, &held) == 0;
    mosquitto* client = mosquitto_new(id, cleanSession, userdata);
    if (lowered) {
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return client;
}
