#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "control/port_wait.h"
#include "serial/serial_port.h"

namespace {

// How often the ports that are not waited on (beyond what one WaitForMultipleObjects
// takes, or whose COM events cannot be waited on) are looked at.
constexpr DWORD kSliceMs = 2;

// The sockets said readable (and writable, of those that ask) by a select that does
// not wait: a socket's event tells only that one of them has something.
void Ready(const std::vector<CPortWait::CSocket>& sockets, CPortWait::CReady* ready) {
    ready->sockets.clear();
    ready->writable.clear();
    // select takes at most FD_SETSIZE (64) sockets at once.
    for (std::size_t from = 0; from < sockets.size(); from += FD_SETSIZE) {
        fd_set reads;
        fd_set writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        const std::size_t to = std::min(sockets.size(), from + FD_SETSIZE);
        for (std::size_t i = from; i < to; ++i) {
            FD_SET(static_cast<SOCKET>(sockets[i].socket), &reads);
            if (sockets[i].write) {
                FD_SET(static_cast<SOCKET>(sockets[i].socket), &writes);
            }
        }
        timeval now{0, 0};
        if (select(0, &reads, &writes, nullptr, &now) <= 0) {
            continue;
        }
        for (std::size_t i = from; i < to; ++i) {
            if (FD_ISSET(static_cast<SOCKET>(sockets[i].socket), &reads)) {
                ready->sockets.push_back(sockets[i].socket);
            }
            if (FD_ISSET(static_cast<SOCKET>(sockets[i].socket), &writes)) {
                ready->writable.push_back(sockets[i].socket);
            }
        }
    }
}

}  // namespace

class CPortWait::CImpl {
public:
    CImpl() : socketEvent(WSACreateEvent()) {}
    ~CImpl() { WSACloseEvent(socketEvent); }

    void Wait(const std::vector<const CSerialPort*>& ports, const std::vector<CSocket>& sockets,
              std::chrono::milliseconds timeout, CReady* ready);

private:
    // Every socket given sets socketEvent when it has something: one event for all of
    // them keeps the handles waited on to the ports and one.
    void SyncSockets(const std::vector<CSocket>& given);

    WSAEVENT socketEvent;
    std::vector<CSocket> sockets;
};

void CPortWait::CImpl::SyncSockets(const std::vector<CSocket>& given) {
    if (given == sockets) {
        return;
    }
    for (const CSocket& socket : given) {
        if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) {
            // The socket becomes non-blocking, as every socket a front-end gives is. A
            // socket that waits for other events, or whose events a library selected
            // since, is selected again.
            WSAEventSelect(static_cast<SOCKET>(socket.socket), socketEvent,
                           FD_READ | FD_ACCEPT | FD_CLOSE | (socket.write ? FD_WRITE : 0));
        }
    }
    // A socket no longer given has been closed by its owner, which takes it out.
    sockets = given;
}

void CPortWait::CImpl::Wait(const std::vector<const CSerialPort*>& ports,
                            const std::vector<CSocket>& givenSockets,
                            std::chrono::milliseconds timeout, CReady* ready) {
    SyncSockets(givenSockets);
    ready->ports.assign(ports.size(), false);
    ready->given = ports;
    ready->sockets.clear();
    ready->writable.clear();
    std::vector<HANDLE> handles;
    std::vector<std::size_t> handlePort;  // the port of each handle but the sockets' one
    bool any = false;
    bool overflow = false;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] == nullptr) {
            continue;
        }
        bool buffered = false;
        const std::intptr_t event = ports[i]->ArmReceiveEvent(&buffered);
        if (buffered) {
            ready->ports[i] = true;
            any = true;
        } else if (event == -1) {
            // Open, but its COM events cannot be waited on: looked at.
            overflow = overflow || ports[i]->IsOpen();
        } else {
            if (handles.size() + 1 < MAXIMUM_WAIT_OBJECTS) {
                handles.push_back(reinterpret_cast<HANDLE>(event));
                handlePort.push_back(i);
            } else {
                overflow = true;
            }
        }
    }
    if (!sockets.empty()) {
        // A socket's event is set once for what comes, and again only after a read of
        // it: one that holds what was not read yet is found here.
        WSAResetEvent(socketEvent);
        Ready(sockets, ready);
        any = any || !ready->sockets.empty() || !ready->writable.empty();
        handles.push_back(socketEvent);
    }
    if (any) {
        return;
    }
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= until ? 0 : static_cast<DWORD>(until - now);
        const DWORD slice = overflow ? std::min(left, kSliceMs) : left;
        DWORD woken = WAIT_TIMEOUT;
        if (handles.empty()) {
            Sleep(slice);
        } else {
            woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                           FALSE, slice);
        }
        // The first handle that is set; a port whose event is set besides is found at
        // the next wait, which does not wait for it.
        if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) {
            const std::size_t index = woken - WAIT_OBJECT_0;
            if (index < handlePort.size()) {
                ready->ports[handlePort[index]] = true;
            } else {
                Ready(sockets, ready);
            }
            return;
        }
        if (woken != WAIT_TIMEOUT) {
            return;  // a failed wait: the caller turns and waits again
        }
        if (overflow) {
            for (std::size_t i = 0; i < ports.size(); ++i) {
                if (ports[i] != nullptr && ports[i]->Buffered() > 0) {
                    ready->ports[i] = true;
                    any = true;
                }
            }
        }
        if (any || slice >= left) {
            return;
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
