#include "modbus/socket.h"

namespace modbus_socket {

std::string AddressText(const char* host, const char* port, bool v6) {
    // mingw's g++ 12 warns falsely (-Wrestrict) on "[" + text: built by appending.
    std::string address;
    if (v6) {
        address += '[';
    }
    address += host;
    if (v6) {
        address += ']';
    }
    address += ':';
    address += port;
    return address;
}

}  // namespace modbus_socket
