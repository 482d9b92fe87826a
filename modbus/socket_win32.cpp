#include "modbus/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "serial/system_text.h"

namespace modbus_socket {

namespace {

SOCKET Of(int socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

void WaitReadable(const std::vector<int>& sockets, std::chrono::milliseconds wait,
                  std::vector<bool>* ready) {
    // select takes at most FD_SETSIZE (64) sockets, far above --max-clients' default.
    fd_set readable;
    FD_ZERO(&readable);
    for (const int socket : sockets) {
        FD_SET(Of(socket), &readable);
    }
    ready->assign(sockets.size(), false);
    timeval timeout{static_cast<long>(wait.count() / 1000),
                    static_cast<long>(wait.count() % 1000 * 1000)};
    if (sockets.empty()) {
        ::Sleep(static_cast<DWORD>(wait.count()));
        return;
    }
    if (::select(0, &readable, nullptr, nullptr, &timeout) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        (*ready)[i] = FD_ISSET(Of(sockets[i]), &readable) != 0;
    }
}

int Receive(int socket, unsigned char* out, std::size_t size) {
    const int read = ::recv(Of(socket), reinterpret_cast<char*>(out), static_cast<int>(size), 0);
    if (read >= 0) {
        return read;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

std::string Accepted(int socket) {
    u_long nonBlocking = 1;
    ::ioctlsocket(Of(socket), FIONBIO, &nonBlocking);
    sockaddr_storage peer{};
    int length = sizeof peer;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(Of(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    }
    return AddressText(host, port, peer.ss_family == AF_INET6);
}

void Close(int socket) {
    ::closesocket(Of(socket));
}

std::string LastError() {
    return SystemText(static_cast<unsigned long>(::WSAGetLastError()));
}

}  // namespace modbus_socket
