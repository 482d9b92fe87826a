#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// What the Modbus gateway needs of the platform's sockets beyond libmodbus, which
// listens, accepts and answers. Sockets are libmodbus's ints; on Windows they hold a
// SOCKET, as libmodbus keeps them.
namespace modbus_socket {

// Waits up to wait for any of sockets to be readable (a connection to accept, bytes,
// or the peer gone); ready[i] says which. Returns at once when one already is.
void WaitReadable(const std::vector<int>& sockets, std::chrono::milliseconds wait,
                  std::vector<bool>* ready);
// Reads what the socket holds, up to size bytes, never waiting (the socket is made
// non-blocking by Accepted). > 0 bytes read; 0 the peer closed; -1 nothing yet; -2 an
// error that ends the connection.
int Receive(int socket, unsigned char* out, std::size_t size);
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
