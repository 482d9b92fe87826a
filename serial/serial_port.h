#pragma once

#include <cstdint>

// One serial port set up for the module: the given baud rate, 8 data bits, no parity,
// one stop bit, raw bytes. Used from one thread.
//
// Closed at construction; Open makes it open; Close and destruction release it.
// Reads and writes on a closed port return 0 and touch no device. Failures of reads
// and writes look like "nothing read" or a short count; only Open reports failure.
//
// COM n is "\\.\COMn" on Windows. Elsewhere it is the link
// $XDG_CONFIG_HOME/Nimla/ports/COMn (~/.config when XDG_CONFIG_HOME is unset) when the
// user has made one, so that any device (a USB adapter, a pseudo-terminal) can stand
// for any COM number, and /dev/ttyS(n-1) otherwise.
class CSerialPort {
public:
    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Opens and configures COM portNumber. Call on a closed port. False when the device
    // cannot be opened; the port then stays closed. Settings the device refuses are
    // not reported: the port is used as it is.
    bool Open(int portNumber, int baudRate);
    void Close();
    bool IsOpen() const { return open; }

    // Writes text without its terminator; returns once all of it is written, or after
    // a few seconds when output flow control holds it back. Returns the bytes written.
    int Write(const char* text);
    // Returns at once with what is buffered (up to size bytes); when nothing is, waits
    // up to 500 ms for the first byte. Returns the count read, 0 on time-out or error.
    int Read(unsigned char* buffer, int size);
    // Like Read, but never waits: 0 when nothing is buffered.
    int ReadBuffered(unsigned char* buffer, int size);

private:
    static constexpr std::intptr_t kNoHandle = -1;

    std::intptr_t handle = kNoHandle;  // file handle on Windows, descriptor elsewhere
    bool open = false;
};
