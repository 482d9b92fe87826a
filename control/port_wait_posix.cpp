#include <poll.h>

#include "control/port_wait.h"
#include "serial/serial_port.h"

void port_wait::WaitForAny(const std::vector<const CSerialPort*>& ports,
                           const std::vector<int>& sockets, std::chrono::milliseconds timeout,
                           std::vector<bool>* portsReady) {
    portsReady->assign(ports.size(), false);
    std::vector<pollfd> fds;
    fds.reserve(ports.size() + sockets.size());
    // poll passes over a negative descriptor: a closed port keeps its place.
    for (const CSerialPort* port : ports) {
        fds.push_back({port != nullptr ? static_cast<int>(port->NativeHandle()) : -1, POLLIN, 0});
    }
    for (const int socket : sockets) {
        fds.push_back({socket, POLLIN, 0});
    }
    // A signal ends the wait (EINTR): the caller looks at its stop request.
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A hangup too: the read that follows finds the device gone.
        (*portsReady)[i] = fds[i].revents != 0;
    }
}
