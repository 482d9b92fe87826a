#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "protocol/failure.h"

// One serial port: for the module the given baud rate, 8 data bits, no parity, one stop
// bit; for another line (Modbus RTU) its parity and stop bits as a CLine says. Raw
// bytes. Used from one thread.
//
// Closed at construction; Open makes it open; Close and destruction release it.
// Reads and writes on a closed port return 0 and touch no device. Failures of reads
// and writes look like "nothing read" or a short count; only Open reports failure.
//
// Which device COM n is: "\\.\COMn" on Windows; elsewhere serial/device_path.h says.
//
// The two backends differ where the platforms do:
// - Windows keeps every setting of the device but the four above (flow control,
//   DTR/RTS handling, special characters stay as the device had them) and hands any
//   baud rate to the driver as it stands. A failed read clears the line error that
//   caused it, so that a device set to abort on errors reads again next time.
// - POSIX makes the line raw (no echo, no translation of CR or LF, no signals),
//   turns software and hardware flow control off, ignores the modem lines, and maps a
//   baud rate it has no constant for to 9600.
// - Both bound a write to a few seconds, so that output flow control cannot hold the
//   caller forever, and a read to 500 ms for its first byte.
class CSerialPort {
public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // A line's settings beside its baud rate: parity 'N', 'E' or 'O', 1 or 2 stop
    // bits, always 8 data bits.
    struct CLine {
        int baudRate = 9600;
        char parity = 'N';
        int stopBits = 1;
    };

    // Opens and configures COM portNumber, and discards what the device had buffered
    // before, so that reading starts on fresh bytes. Call on a closed port. A failure
    // when the device cannot be opened: the port then stays closed, and the failure has
    // its kind and the system's words (kInUse for InUse). Settings the device refuses
    // are not reported: the port is used as it is.
    //
    // One program per port: the port is opened for this one alone, and a port that
    // another program holds open is refused as InUse. Windows: no sharing, and a
    // named mutex per device that keeps Nimla's programs apart also where the system
    // does not (Wine shares COM ports); POSIX: an exclusive flock on the device, and
    // TIOCEXCL on a terminal (which root passes).
    CFailure Open(int portNumber, int baudRate);
    // The same for a device named directly: a device file on POSIX (/dev/ttyUSB0), a
    // device name on Windows (\\.\COM5).
    CFailure OpenDevice(const std::string& device, int baudRate) {
        return OpenDevice(device, CLine{baudRate, 'N', 1});
    }
    CFailure OpenDevice(const std::string& device, const CLine& line);
    void Close();
    bool IsOpen() const { return open; }
    // The device Open(portNumber) opens.
    static std::string DeviceName(int portNumber);
    static constexpr const char* kInUse = "in use by another program";

    // Writes text without its terminator; returns once all of it is written, or after
    // a few seconds when output flow control holds it back. Returns the bytes written.
    int Write(const char* text) {
        return text == nullptr
                   ? 0
                   : WriteBytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    }
    // The same for bytes that may hold a zero (a Modbus RTU frame).
    int WriteBytes(const std::uint8_t* bytes, std::size_t count);
    // Returns at once with what is buffered (up to size bytes); when nothing is, waits
    // up to 500 ms for the first byte. Returns the count read, 0 on time-out or error.
    int Read(unsigned char* buffer, int size);
    // Like Read, but never waits: 0 when nothing is buffered.
    int ReadBuffered(unsigned char* buffer, int size);
    // Tells "nothing to read" from "no device": true once a read or a write has found
    // the device gone (a USB adapter pulled, the far end of a pseudo-terminal closed).
    // It does not come back on this handle: reads and writes go on returning 0 until
    // Close and a new Open. A quiet line never makes it true.
    bool IsGone() const { return gone; }
    // For a program that waits on several ports at once (control/port_wait.h): the
    // platform's handle, a descriptor on POSIX and a HANDLE on Windows, -1 when closed;
    // and how many bytes wait to be read, without reading them (0 when closed).
    std::intptr_t NativeHandle() const { return open ? handle : kNoHandle; }
    int Buffered() const;
    // Windows, for that wait: a COM event wait for received bytes (EV_RXCHAR), started
    // here unless one is under way; returns its event (a HANDLE), set once bytes come
    // or the device fails. *buffered is true when bytes wait already (or the device has
    // gone): then there is nothing to wait for, and the next call, after the reads,
    // starts the wait. A wait under way costs no system call. -1 when closed, under
    // Wine (whose COM event waits are a loop of its own), or when the device's waits
    // end at once with nothing to read: the caller then looks at Buffered itself.
    // POSIX has no such event (its descriptor is waited on): -1.
    std::intptr_t ArmReceiveEvent(bool* buffered) const;
    // A number of its own for each Open in the program (0 while closed): tells a port
    // opened again from the one before it, whose handle may have had the same value.
    std::uint64_t Opening() const { return open ? opening : 0; }

private:
    // What a platform keeps of an open port beyond its handle (Windows: the overlapped
    // I/O's events); none on POSIX.
    class CPlatform;

    static std::uint64_t NewOpening() {
        static std::atomic<std::uint64_t> openings{0};
        return ++openings;
    }

    static constexpr std::intptr_t kNoHandle = -1;

    std::intptr_t handle = kNoHandle;  // file handle on Windows, descriptor elsewhere
    [[maybe_unused]] std::intptr_t claim = kNoHandle;  // Windows: the device's named mutex
    std::unique_ptr<CPlatform> platform;
    std::uint64_t opening = 0;
    bool open = false;
    bool gone = false;
};
