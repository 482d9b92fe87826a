/*
 * Creates a raw pseudo-terminal pair and reports the line settings in force on it. Open fills
 * master, path and slave in that order, and a failure before the settings are applied goes through
 * Close. LineSettings asks the slave descriptor, so it returns an empty text once Close has set
 * that to -1.
 */
#include "tools/lusen_sim/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool CTerminal::Open(bool oddLine, std::string* error) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        // The message is built before this call, since closing a descriptor may change errno.
        Close();
        return false;
    }
    path = ::ptsname(master);
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    ::cfmakeraw(&t);
    speed_t speed = B9600;
    if (oddLine) {
        // cfmakeraw has left CS8 in the CSIZE field, so the field is cleared first; OR alone would
        // not give CS7. PARENB without PARODD means even parity.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB;
        speed = B19200;
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void CTerminal::Close() {
    for (int* fd : {&master, &slave}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

std::string CTerminal::LineSettings() const {
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        return "";
    }
    const speed_t speed = ::cfgetospeed(&t);
    const struct {
        speed_t code;
        int baud;
    } kSpeeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                   {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    // Stays 0 for a speed outside the table: B300 is reported as "speed 0".
    int baud = 0;
    for (const auto& s : kSpeeds) {
        baud = s.code == speed ? s.baud : baud;
    }
    const tcflag_t size = t.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const char* parity = (t.c_cflag & PARENB) == 0 ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
    char text[128];
    std::snprintf(text, sizeof text, "speed %d bits %d parity %s stop %d\n", baud, bits, parity,
                  (t.c_cflag & CSTOPB) ? 2 : 1);
    return text;
}
