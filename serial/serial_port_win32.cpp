#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "serial/comm_calls_win32.h"
#include "serial/serial_port.h"
#include "serial/system_text.h"

namespace {

constexpr DWORD kFirstByteWaitMs = 500;
// Output flow control may hold a write back forever; a few seconds is plenty for the
// 31 bytes of the longest command at 9600 baud.
constexpr DWORD kWriteLimitMs = 3000;
// A device whose COM event waits end at once this many times in a row, with nothing
// to read, cannot be waited on: it is looked at instead.
constexpr int kEndsBeforePolling = 3;

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

const CCommCalls kSystemCalls;

// The bytes waiting in the device's input queue. False when the device no longer
// reports its state: it has gone (an unplugged adapter, a pseudo-terminal whose far
// end closed under Wine); a quiet one still reports.
bool InputQueued(HANDLE device, DWORD* queued) {
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    if (!ClearCommError(device, &errors, &status)) {
        return false;
    }
    *queued = status.cbInQue;
    return true;
}

// Wine keeps a COM event wait with a thread of its own that looks at the device in a
// loop: a port waited on so costs about half a core there. Under Wine the ports are
// looked at instead (ntdll names Wine's version only there).
bool UnderWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool DeviceGone(HANDLE device) {
    DWORD queued = 0;
    return !InputQueued(device, &queued);
}

// What the error of an open says: a device held open, without sharing, refuses the
// next opener with access denied.
CFailure Failed(DWORD reason) {
    using EKind = CFailure::EKind;
    switch (reason) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return CFailure(EKind::InUse, CSerialPort::kInUse);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            return CFailure(EKind::NotThere, SystemText(reason));
        default:
            return CFailure(EKind::Io, SystemText(reason));
    }
}

}  // namespace

static BOOL FinishOverlapped(const CCommCalls& calls, HANDLE device, OVERLAPPED* overlapped,
                             DWORD waitMs, DWORD* count) {
    // The limit is kept here, not left to the port's time-outs: Wine's overlapped
    // reads do not keep them.
    if (calls.waitForSingleObject(overlapped->hEvent, waitMs) != WAIT_OBJECT_0) {
        calls.cancelIoEx(device, overlapped);
    }
    const BOOL done = calls.getOverlappedResult(device, overlapped, count, TRUE);
    // Cut off at the limit: what went through counts, and it is no line error.
    return done || GetLastError() == ERROR_OPERATION_ABORTED;
}

int ReadComm(const CCommCalls& calls, HANDLE device, unsigned char* buffer, DWORD size,
             OVERLAPPED* overlapped, DWORD waitMs) {
    DWORD read = 0;
    BOOL done = calls.readFile(device, buffer, size, &read, overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        done = FinishOverlapped(calls, device, overlapped, waitMs, &read);
    }
    if (!done) {
        DWORD errors = 0;
        calls.clearCommError(device, &errors, nullptr);
        return 0;
    }
    return static_cast<int>(read);
}

// The port is opened for overlapped I/O, so that the wait on several (port_wait.h)
// can wait on its COM event beside sockets and other ports. Reads and writes are still
// waited to their end, each with the event here.
class CSerialPort::CPlatform {
public:
    CPlatform()
        : io(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          received(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~CPlatform() {
        CloseHandle(io);
        CloseHandle(received);
    }
    CPlatform(const CPlatform&) = delete;
    CPlatform& operator=(const CPlatform&) = delete;

    OVERLAPPED* Io() {
        std::memset(&ioOverlapped, 0, sizeof ioOverlapped);
        ioOverlapped.hEvent = io;
        return &ioOverlapped;
    }

    HANDLE io;
    HANDLE received;
    OVERLAPPED ioOverlapped{};
    OVERLAPPED receiveOverlapped{};
    DWORD mask = 0;
    bool waiting = false;  // a WaitCommEvent is under way
    int endedAtOnce = 0;   // waits in a row that ended at once with nothing to read
};

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
}

std::string CSerialPort::DeviceName(int portNumber) {
    // Prefix \\.\ so that COM10 and above open too.
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    return name;
}

CFailure CSerialPort::Open(int portNumber, int baudRate) {
    return OpenDevice(DeviceName(portNumber), baudRate);
}

CFailure CSerialPort::OpenDevice(const std::string& name, const CLine& line) {
    // No sharing: a second program on the line would take part of its frames.
    const HANDLE device =
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return Failed(GetLastError());
    }
    // The name of the device, in a name space every session sees; a mutex name takes
    // no backslash but the one after the name space.
    std::string claimName = "Global\\Nimla port ";
    for (const char c : name) {
        claimName +=
            c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, claimName.c_str());
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        CloseHandle(device);
        return Failed(ERROR_SHARING_VIOLATION);
    }
    claim = mutex != nullptr ? reinterpret_cast<std::intptr_t>(mutex) : kNoHandle;
    gone = false;

    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb)) {
        // Start from a plain binary line rather than from whatever the failed call left.
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        dcb.fBinary = TRUE;
    }

    // Interval and multiplier MAXDWORD with a constant: return at once with what is
    // buffered, else return with the first byte, else give up after the constant.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kFirstByteWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    SetCommTimeouts(device, &timeouts);

    dcb.BaudRate = static_cast<DWORD>(line.baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = line.parity == 'E' ? EVENPARITY : line.parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.fParity = line.parity != 'N';
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    SetCommState(device, &dcb);
    // What ArmReceiveEvent waits for.
    SetCommMask(device, EV_RXCHAR);
    // What the module sent while nobody listened is stale: frames of another time.
    PurgeComm(device, PURGE_RXCLEAR);

    handle = reinterpret_cast<std::intptr_t>(device);
    if (platform == nullptr) {
        platform = std::make_unique<CPlatform>();
    }
    platform->waiting = false;
    platform->endedAtOnce = 0;
    opening = NewOpening();
    open = true;
    return {};
}

void CSerialPort::Close() {
    open = false;
    if (handle != kNoHandle) {
        // A COM event wait under way writes to its OVERLAPPED when it ends: it is ended
        // (a new mask ends it) and waited for before the handle goes.
        if (platform != nullptr && platform->waiting) {
            SetCommMask(Handle(handle), 0);
            DWORD ignored = 0;
            CancelIoEx(Handle(handle), &platform->receiveOverlapped);
            GetOverlappedResult(Handle(handle), &platform->receiveOverlapped, &ignored, TRUE);
            platform->waiting = false;
        }
        CloseHandle(Handle(handle));
        handle = kNoHandle;
    }
    if (claim != kNoHandle) {
        CloseHandle(Handle(claim));
        claim = kNoHandle;
    }
}

int CSerialPort::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
    if (!open || bytes == nullptr) {
        return 0;
    }
    DWORD written = 0;
    OVERLAPPED* overlapped = platform->Io();
    BOOL done = WriteFile(Handle(handle), bytes, static_cast<DWORD>(count), &written, overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        done = FinishOverlapped(kSystemCalls, Handle(handle), overlapped, kWriteLimitMs, &written);
    }
    if (!done) {
        gone = gone || DeviceGone(Handle(handle));
        return 0;
    }
    return static_cast<int>(written);
}

int CSerialPort::Read(unsigned char* buffer, int size) {
    if (!open || buffer == nullptr || size <= 0) {
        return 0;
    }
    const int n = ReadComm(kSystemCalls, Handle(handle), buffer, static_cast<DWORD>(size),
                           platform->Io(), kFirstByteWaitMs);
    gone = gone || (n == 0 && DeviceGone(Handle(handle)));
    return n;
}

int CSerialPort::Buffered() const {
    DWORD queued = 0;
    return open && InputQueued(Handle(handle), &queued) ? static_cast<int>(queued) : 0;
}

int CSerialPort::ReadBuffered(unsigned char* buffer, int size) {
    if (!open || buffer == nullptr || size <= 0) {
        return 0;
    }
    DWORD queued = 0;
    if (!InputQueued(Handle(handle), &queued)) {
        gone = true;
        return 0;
    }
    if (queued == 0) {
        return 0;
    }
    // Asking for no more than is queued keeps the read from waiting.
    const DWORD wanted = queued < static_cast<DWORD>(size) ? queued : static_cast<DWORD>(size);
    return ReadComm(kSystemCalls, Handle(handle), buffer, wanted, platform->Io(), kFirstByteWaitMs);
}

std::intptr_t CSerialPort::ArmReceiveEvent(bool* buffered) const {
    *buffered = false;
    if (!open) {
        return kNoHandle;
    }
    const HANDLE device = Handle(handle);
    const auto event = reinterpret_cast<std::intptr_t>(platform->received);
    if (platform->waiting) {
        // Looked at without a system call: a wait that has not ended costs nothing.
        if (!HasOverlappedIoCompleted(&platform->receiveOverlapped)) {
            return event;
        }
        DWORD ignored = 0;
        GetOverlappedResult(device, &platform->receiveOverlapped, &ignored, FALSE);
        platform->waiting = false;
    }
    DWORD queued = 0;
    if (!InputQueued(device, &queued) || queued > 0) {
        // Bytes to read, or a device gone, which the read that follows finds.
        *buffered = true;
        return event;
    }
    if (UnderWine() || platform->endedAtOnce >= kEndsBeforePolling) {
        return kNoHandle;
    }
    std::memset(&platform->receiveOverlapped, 0, sizeof platform->receiveOverlapped);
    platform->receiveOverlapped.hEvent = platform->received;
    ResetEvent(platform->received);
    platform->mask = 0;
    if (WaitCommEvent(device, &platform->mask, &platform->receiveOverlapped) ||
        GetLastError() != ERROR_IO_PENDING) {
        // Ended at once: a byte came between the look above and the wait, or the device
        // went (the read that follows tells), or the device cannot be waited on at
        // all; such a port is then looked at instead (ArmReceiveEvent returns no event).
        *buffered = !InputQueued(device, &queued) || queued > 0;
        platform->endedAtOnce = *buffered ? 0 : platform->endedAtOnce + 1;
        *buffered = *buffered || platform->endedAtOnce < kEndsBeforePolling;
        return event;
    }
    platform->endedAtOnce = 0;
    platform->waiting = true;
    // A byte that came just before the wait began may not end it (a driver that counts
    // only what comes after): look once more.
    *buffered = !InputQueued(device, &queued) || queued > 0;
    return event;
}
