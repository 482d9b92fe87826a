#include "modbus/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace modbus_socket {

void WaitReadable(const std::vector<int>& sockets, std::chrono::milliseconds wait,
                  std::vector<bool>* ready) {
    std::vector<pollfd> polled;
    for (const int socket : sockets) {
        polled.push_back({socket, POLLIN, 0});
    }
    ready->assign(sockets.size(), false);
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
        (*ready)[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

int Receive(int socket, unsigned char* out, std::size_t size) {
    const ssize_t read = ::recv(socket, out, size, 0);
    if (read >= 0) {
        return static_cast<int>(read);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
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
