#include <winsock2.h>
#include <windows.h>

#include "control/port_wait.h"
#include "serial/serial_port.h"

namespace {

// How often Wait looks at the ports, whose handles cannot be waited on.
constexpr ULONGLONG kSliceMs = 2;

}  // namespace

void port_wait::WaitForAny(const std::vector<const CSerialPort*>& ports,
                           const std::vector<int>& sockets, std::chrono::milliseconds timeout,
                           std::vector<bool>* portsReady) {
    portsReady->assign(ports.size(), false);
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        bool any = false;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            (*portsReady)[i] = ports[i] != nullptr && ports[i]->Buffered() > 0;
            any = any || (*portsReady)[i];
        }
        const ULONGLONG now = GetTickCount64();
        if (any || now >= until) {
            return;
        }
        const ULONGLONG slice = until - now < kSliceMs ? until - now : kSliceMs;
        if (sockets.empty()) {
            Sleep(static_cast<DWORD>(slice));
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        for (const int socket : sockets) {
            FD_SET(static_cast<SOCKET>(socket), &readable);
        }
        timeval wait{0, static_cast<long>(slice * 1000)};
        if (select(0, &readable, nullptr, nullptr, &wait) > 0) {
            return;
        }
    }
}
