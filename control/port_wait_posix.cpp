#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "control/port_wait.h"
#include "serial/serial_port.h"

namespace {

// An event's data: a port's index, or a socket's number with this bit.
constexpr std::uint64_t kSocketTag = std::uint64_t{1} << 63;

// A closed port's place.
constexpr CPortWait::CSocket kNone = {-1, 0};

}  // namespace

class CPortWait::CImpl {
public:
    CImpl() : epoll(epoll_create1(EPOLL_CLOEXEC)) {}
    ~CImpl() {
        if (epoll >= 0) {
            close(epoll);
        }
    }

    void Wait(const std::vector<const CSerialPort*>& ports, const std::vector<CSocket>& sockets,
              std::chrono::milliseconds timeout, CReady* ready);

private:
    // Brings the epoll set in step with what is given: every stale entry out first,
    // then the new ones in, so that a number that moved from a socket to a port (or
    // back) between two waits is not taken out after it went in.
    void Sync(const std::vector<const CSerialPort*>& ports, const std::vector<CSocket>& sockets);
    // False when epoll refuses the descriptor (EPERM).
    bool Add(int fd, std::uint64_t data, bool write = false);
    void Modify(const CSocket& socket);
    void Remove(int fd);

    int epoll;
    std::vector<CSocket> ports;  // as given at the last wait, by index; kNone closed
    // A descriptor epoll refuses (a plain file, /dev/null) is always ready, as poll has it.
    std::vector<bool> alwaysReady;
    std::vector<CSocket> sockets;
    std::vector<epoll_event> events;
};

bool CPortWait::CImpl::Add(int fd, std::uint64_t data, bool write) {
    epoll_event event{};
    event.events = EPOLLIN | (write ? EPOLLOUT : 0u);
    event.data.u64 = data;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0 || errno != EPERM;
}

void CPortWait::CImpl::Modify(const CSocket& socket) {
    epoll_event event{};
    event.events = EPOLLIN | (socket.write ? EPOLLOUT : 0u);
    event.data.u64 = kSocketTag | static_cast<std::uint32_t>(socket.socket);
    epoll_ctl(epoll, EPOLL_CTL_MOD, socket.socket, &event);
}

void CPortWait::CImpl::Remove(int fd) {
    // A descriptor closed since is out already (EBADF), and one whose number has been
    // taken by another not yet in the set is not there (ENOENT): both are fine.
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void CPortWait::CImpl::Sync(const std::vector<const CSerialPort*>& given,
                            const std::vector<CSocket>& givenSockets) {
    std::vector<CSocket> wanted(given.size(), kNone);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] != nullptr && given[i]->IsOpen()) {
            wanted[i] = {static_cast<int>(given[i]->NativeHandle()), given[i]->Opening()};
        }
    }
    if (wanted == ports && givenSockets == sockets) {
        return;
    }
    // The same socket waiting for other events is modified, not taken out.
    const auto find = [](const std::vector<CSocket>& in, const CSocket& socket) {
        return std::find_if(in.begin(), in.end(),
                            [&](const CSocket& other) { return other.Same(socket); });
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].socket >= 0 && (i >= wanted.size() || !(wanted[i] == ports[i]))) {
            Remove(ports[i].socket);
        }
    }
    for (const CSocket& socket : sockets) {
        if (find(givenSockets, socket) == givenSockets.end()) {
            Remove(socket.socket);
        }
    }
    alwaysReady.resize(wanted.size(), false);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (i >= ports.size() || !(wanted[i] == ports[i])) {
            alwaysReady[i] = wanted[i].socket >= 0 && !Add(wanted[i].socket, i);
        }
    }
    for (const CSocket& socket : givenSockets) {
        const auto was = find(sockets, socket);
        if (was == sockets.end()) {
            Add(socket.socket, kSocketTag | static_cast<std::uint32_t>(socket.socket),
                socket.write);
        } else if (was->write != socket.write) {
            Modify(socket);
        }
    }
    ports = std::move(wanted);
    sockets = givenSockets;
}

void CPortWait::CImpl::Wait(const std::vector<const CSerialPort*>& given,
                            const std::vector<CSocket>& givenSockets,
                            std::chrono::milliseconds timeout, CReady* ready) {
    Sync(given, givenSockets);
    ready->ports.assign(given.size(), false);
    ready->given = given;
    ready->sockets.clear();
    ready->writable.clear();
    bool any = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (ports[i].socket >= 0 && alwaysReady[i]) {
            ready->ports[i] = true;
            any = true;
        }
    }
    events.resize(std::max<std::size_t>(1, given.size() + givenSockets.size()));
    // A signal ends the wait (EINTR): the caller looks at its stop request.
    const int count = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                 any ? 0 : static_cast<int>(timeout.count()));
    for (int i = 0; i < count; ++i) {
        const std::uint64_t data = events[i].data.u64;
        // A hangup too: the read that follows finds the device or the peer gone.
        if ((data & kSocketTag) != 0) {
            const int socket = static_cast<int>(data & ~kSocketTag);
            if ((events[i].events & ~static_cast<std::uint32_t>(EPOLLOUT)) != 0) {
                ready->sockets.push_back(socket);
            }
            if ((events[i].events & EPOLLOUT) != 0) {
                ready->writable.push_back(socket);
            }
        } else if (data < ready->ports.size()) {
            ready->ports[data] = true;
        }
    }
}

CPortWait::CPortWait() : impl(std::make_unique<CImpl>()) {}

CPortWait::~CPortWait() = default;

void CPortWait::Wait(const std::vector<const CSerialPort*>& ports,
                     const std::vector<CSocket>& sockets, std::chrono::milliseconds timeout,
                     CReady* ready) {
    impl->Wait(ports, sockets, timeout, ready);
}
