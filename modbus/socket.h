#pragma once

#include <cstddef>
#include <string>

#include "protocol/failure.h"

// What the Modbus gateway needs of the platform's sockets beyond libmodbus, which
// listens, accepts and answers. Sockets are libmodbus's ints; on Windows they hold a
// SOCKET, as libmodbus keeps them.
namespace modbus_socket {

// What a read of a socket found.
struct CReceived {
    enum class EKind {
        Bytes,    // count bytes
        Nothing,  // nothing there yet
        Closed,   // the peer closed the connection
        Failed,   // an error that ends the connection: failure says which
    } kind = EKind::Nothing;
    std::size_t count = 0;
    CFailure failure;
};
// Reads what the socket holds, up to size bytes, never waiting (the socket is made
// non-blocking by Accepted).
CReceived Receive(int socket, unsigned char* out, std::size_t size);
// A socket just accepted: made non-blocking, so that neither a read nor an answer to
// a client that does not read waits on it. Returns the peer's address, "1.2.3.4:5"
// or "[::1]:5".
std::string Accepted(int socket);
void Close(int socket);
// "1.2.3.4:5", or "[::1]:5" for an IPv6 host: an address as a person reads it.
std::string AddressText(const char* host, const char* port, bool v6);
// The last socket error in words.
std::string LastError();

}  // namespace modbus_socket
