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

bool Send(int socket, const unsigned char* bytes, std::size_t count) {
    const int sent =
        ::send(Of(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
    return sent == static_cast<int>(count);
}

// Windows has no socketpair: a loopback connection to a listener of our own, closed
// once it is accepted.
CFailure OpenPair(CPair* pair) {
    // Winsock counts its users: libmodbus starts it only for its own TCP.
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return {CFailure::EKind::Io, LastError()};
    }
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return {CFailure::EKind::Io, LastError()};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        sender = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sender != INVALID_SOCKET &&
            ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            receiver = ::accept(listener, nullptr, nullptr);
        }
    }
    const CFailure failure{CFailure::EKind::Io, LastError()};
    ::closesocket(listener);
    if (receiver == INVALID_SOCKET) {
        if (sender != INVALID_SOCKET) {
            ::closesocket(sender);
        }
        ::WSACleanup();
        return failure;
    }
    // An answer is read out as soon as it is sent: nothing to gather.
    const BOOL on = TRUE;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    pair->sender = static_cast<int>(sender);
    pair->receiver = static_cast<int>(receiver);
    return {};
}

void ClosePair(CPair* pair) {
    if (pair->sender < 0) {
        return;
    }
    for (int* socket : {&pair->sender, &pair->receiver}) {
        ::closesocket(Of(*socket));
        *socket = -1;
    }
    ::WSACleanup();
}

bool ReceiveAll(int socket, unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const int read = ::recv(Of(socket), reinterpret_cast<char*>(out + got),
                                static_cast<int>(count - got), 0);
        if (read <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

void Close(int socket) {
    ::closesocket(Of(socket));
}

std::string LastError() {
    return SystemText(static_cast<unsigned long>(::WSAGetLastError()));
}

}  // namespace modbus_socket
