#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class CSerialPort;

// One wait for everything a long-running program serves: bytes on its modules' ports
// and sockets that are readable (the broker's, a Modbus client's, a connection to
// accept). So a frame is handled as its closing line arrives, not at the next turn of
// a timer, and nothing is read that has nothing.
//
// It lives as long as the program serves: what it waits on is given at every Wait,
// and it keeps the system's own set in step with that, so that a turn on which no
// port and no socket came or went costs one system call, however many there are.
//
// The platforms differ where their devices do:
// - Linux keeps one epoll set: a wake costs the same for 1 port or 32.
// - Windows waits on the ports' COM events (overlapped, EV_RXCHAR) and the sockets'
//   network events together in one WaitForMultipleObjects. The ports beyond what that
//   takes (64 handles in all), those whose COM events cannot be waited on, and every
//   port under Wine (whose COM event wait is a loop of its own) are looked at every
//   2 ms instead.
//
// Used from one thread.
class CPortWait {
public:
    // A socket to wait on. opening tells it from an earlier socket that had the same
    // number (closed and another opened between two waits): its owner gives every
    // socket it opens a new one. write: wake when it can be written too (a library
    // that has output queued asks for it), not only when it is readable.
    // selection counts the times its owner let a library select the socket's events
    // itself: Windows takes a socket from its wait when that happens (a socket has one
    // event selection), and selects it again when the count moves; libwebsockets does
    // it at every change of what it waits for. POSIX ignores it.
    struct CSocket {
        int socket;
        std::uint64_t opening;
        bool write = false;
        std::uint64_t selection = 0;
        bool operator==(const CSocket& other) const {
            return socket == other.socket && opening == other.opening && write == other.write &&
                   selection == other.selection;
        }
        // The same socket, whatever it waits for.
        bool Same(const CSocket& other) const {
            return socket == other.socket && opening == other.opening;
        }
    };
    // What a wait found: ports[i] for ports[i] given (bytes, or its device went away),
    // the sockets that are readable (or closed by their peer), and those given with
    // write that can be written, by number.
    struct CReady {
        std::vector<bool> ports;
        std::vector<const CSerialPort*> given;  // the ports waited on, as given
        std::vector<int> sockets;
        std::vector<int> writable;
        // Whether port was waited on and has bytes (or its device went away).
        bool Readable(const CSerialPort* port) const {
            for (std::size_t i = 0; i < given.size() && i < ports.size(); ++i) {
                if (given[i] == port && ports[i]) {
                    return true;
                }
            }
            return false;
        }
        bool Readable(int socket) const {
            return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
        }
        bool Writable(int socket) const {
            return std::find(writable.begin(), writable.end(), socket) != writable.end();
        }
    };

    CPortWait();
    ~CPortWait();
    CPortWait(const CPortWait&) = delete;
    CPortWait& operator=(const CPortWait&) = delete;

    // Returns once a port has bytes to read (or its device went away), a socket is
    // readable (or writable, when asked), or after at most timeout; a signal may end it sooner.
    // ports[i] may be closed (it is left out) and keeps its place; a port closed and opened again
    // is waited on anew.
    void Wait(const std::vector<const CSerialPort*>& ports, const std::vector<CSocket>& sockets,
              std::chrono::milliseconds timeout, CReady* ready);

private:
    class CImpl;
    std::unique_ptr<CImpl> impl;
};
