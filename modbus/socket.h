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
// Sends all of count bytes on a socket made non-blocking by Accepted, or fails: false
// when the socket took fewer (a client that reads none of its answers fills it).
bool Send(int socket, const unsigned char* bytes, std::size_t count);

// Two connected sockets of this program, for taking what libmodbus sends (it answers
// only onto a socket): send on sender, read it whole from receiver. Both block, and
// what goes in is read out at once, before anything else is sent.
struct CPair {
    int sender = -1;
    int receiver = -1;
};
CFailure OpenPair(CPair* pair);
void ClosePair(CPair* pair);
// Reads exactly count bytes (already sent on the pair's sender); false when it cannot.
bool ReceiveAll(int socket, unsigned char* out, std::size_t count);
void Close(int socket);
// "1.2.3.4:5", or "[::1]:5" for an IPv6 host: an address as a person reads it.
std::string AddressText(const char* host, const char* port, bool v6);
// The last socket error in words.
std::string LastError();

}  // namespace modbus_socket
