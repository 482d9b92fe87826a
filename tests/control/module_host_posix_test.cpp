#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "control/module_host.h"

namespace {

// A front-end whose socket a peer writes to: it reads what came, and asks to stop.
class CSocketFrontEnd : public IModuleFrontEnd {
public:
    explicit CSocketFrontEnd(int readEnd) : socket(readEnd) {}

    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const override {
        sockets->push_back({socket, 1});
    }
    double DueInS() const override { return 3600.0; }
    // Reads only what the host says is readable, as the front-ends do.
    void Serve(const CPortWait::CReady& woken) override {
        char byte = 0;
        if (woken.Readable(socket) && ::recv(socket, &byte, 1, MSG_DONTWAIT) == 1) {
            received.push_back(byte);
            readAt = std::chrono::steady_clock::now();
        }
    }

    int socket;
    std::vector<char> received;
    std::chrono::steady_clock::time_point readAt;
};

// The host's wait ends when a front-end's socket is readable: the byte is read long
// before the time limit, with no timer of its own to wake it.
TEST(ModuleHostPosix, WakesAFrontEndForItsSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CSocketFrontEnd frontEnd(pair[0]);
    CModuleHost host(
        {{}, 20}, [](const std::string&) {}, [&] { return !frontEnd.received.empty(); });
    host.Add(frontEnd);
    host.Open(nullptr);
    std::chrono::steady_clock::time_point writtenAt;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writtenAt = std::chrono::steady_clock::now();
        EXPECT_EQ(::write(pair[1], "x", 1), 1);
    });
    host.Run();
    peer.join();
    EXPECT_EQ(frontEnd.received, std::vector<char>{'x'});
    // Read as it came, not at the host's own idle turn up to a second later.
    EXPECT_LT(std::chrono::duration<double>(frontEnd.readAt - writtenAt).count(), 0.5)
        << "the wait did not end at the byte";
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
