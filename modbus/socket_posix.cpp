#include "modbus/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace modbus_socket {

CReceived Receive(int socket, unsigned char* out, std::size_t size) {
    const ssize_t read = ::recv(socket, out, size, 0);
    if (read > 0) {
        return {CReceived::EKind::Bytes, static_cast<std::size_t>(read), {}};
    }
    if (read == 0) {
        return {CReceived::EKind::Closed, 0, {}};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return {};
    }
    return {CReceived::EKind::Failed, 0, CFailure::FromErrno(errno)};
}

std::string Accepted(int socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    }
    return AddressText(host, port, peer.ss_family == AF_INET6);
}

bool Send(int socket, const unsigned char* bytes, std::size_t count) {
    const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(count);
}

CFailure OpenPair(CPair* pair) {
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return CFailure::FromErrno(errno);
    }
    pair->sender = sockets[0];
    pair->receiver = sockets[1];
    return {};
}

void ClosePair(CPair* pair) {
    for (int* socket : {&pair->sender, &pair->receiver}) {
        if (*socket >= 0) {
            ::close(*socket);
            *socket = -1;
        }
    }
}

bool ReceiveAll(int socket, unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = ::recv(socket, out + got, count - got, 0);
        if (read <= 0 && !(read < 0 && errno == EINTR)) {
            return false;
        }
        got += read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    return true;
}

void Close(int socket) {
    ::close(socket);
}

std::string LastError() {
    return std::strerror(errno);
}

}  // namespace modbus_socket
