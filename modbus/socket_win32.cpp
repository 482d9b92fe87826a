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

CReceived Receive(int socket, unsigned char* out, std::size_t size) {
    const int read = ::recv(Of(socket), reinterpret_cast<char*>(out), static_cast<int>(size), 0);
    if (read > 0) {
        return {CReceived::EKind::Bytes, static_cast<std::size_t>(read), {}};
    }
    if (read == 0) {
        return {CReceived::EKind::Closed, 0, {}};
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
        return {};
    }
    return {CReceived::EKind::Failed, 0, CFailure(CFailure::EKind::Io, SystemText(code))};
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
