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

void Close(int socket) {
    ::close(socket);
}

std::string LastError() {
    return std::strerror(errno);
}

}  // namespace modbus_socket
