#pragma once

#include <chrono>
#include <vector>

class CSerialPort;

// One wait for everything a long-running program serves: bytes on its modules' ports
// and sockets that are readable (the broker's, a Modbus client's, a connection to
// accept). So a frame is handled as its closing line arrives, not at the next turn of
// a timer.
//
// The platforms differ where their devices do:
// - POSIX waits in one poll() on the ports' descriptors and the sockets: it returns
//   the moment one has something.
// - Windows cannot wait on a COM handle opened without overlapped I/O, which the
//   ports are: the wait looks at each port's input queue every 2 ms, and waits on the
//   sockets (select) in between. A frame is then handled within 2 ms.
namespace port_wait {

// Returns once a port has bytes to read (or its device went away), a socket is
// readable, or after at most timeout. Closed ports are left out. portsReady[i] says
// whether ports[i] has something: a program that serves many ports reads only those.
// Which socket is ready is not said: their users look at each themselves.
void WaitForAny(const std::vector<const CSerialPort*>& ports, const std::vector<int>& sockets,
                std::chrono::milliseconds timeout, std::vector<bool>* portsReady);

}  // namespace port_wait
