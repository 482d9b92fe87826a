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

bool DeviceGone(HANDLE device) {
    DWORD queued = 0;
    return !InputQueued(device, &queued);
}

// What the error of an open says: a device held open, without sharing, refuses the
// next opener with access denied.
void Fail(DWORD reason, CFailure* failure) {
    if (failure == nullptr) {
        return;
    }
    using EKind = CFailure::EKind;
    switch (reason) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            *failure = CFailure(EKind::InUse, CSerialPort::kInUse);
            return;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            *failure = CFailure(EKind::NotThere, SystemText(reason));
            return;
        default:
            *failure = CFailure(EKind::Io, SystemText(reason));
            return;
    }
}

}  // namespace

int ReadComm(const CCommCalls& calls, HANDLE device, unsigned char* buffer, DWORD size) {
    DWORD read = 0;
    if (!calls.readFile(device, buffer, size, &read, nullptr)) {
        DWORD errors = 0;
        calls.clearCommError(device, &errors, nullptr);
        return 0;
    }
    return static_cast<int>(read);
}

CSerialPort::~CSerialPort() {
    Close();
}

std::string CSerialPort::DeviceName(int portNumber) {
    // Prefix \\.\ so that COM10 and above open too.
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    return name;
}

bool CSerialPort::Open(int portNumber, int baudRate, CFailure* failure) {
    return OpenDevice(DeviceName(portNumber), baudRate, failure);
}

bool CSerialPort::OpenDevice(const std::string& name, int baudRate, CFailure* failure) {
    // No sharing: a second program on the line would take part of its frames.
    const HANDLE device = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        Fail(GetLastError(), failure);
        return false;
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
        Fail(ERROR_SHARING_VIOLATION, failure);
        return false;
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

    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(device, &dcb);
    // Nothing waits on this mask; it is set so that the device reports received
    // bytes to whoever might wait on them, as it always has.
    SetCommMask(device, EV_RXCHAR);
    // What the module sent while nobody listened is stale: frames of another time.
    PurgeComm(device, PURGE_RXCLEAR);

    handle = reinterpret_cast<std::intptr_t>(device);
    open = true;
    return true;
}

void CSerialPort::Close() {
    open = false;
    if (handle != kNoHandle) {
        CloseHandle(Handle(handle));
        handle = kNoHandle;
    }
    if (claim != kNoHandle) {
        CloseHandle(Handle(claim));
        claim = kNoHandle;
    }
}

int CSerialPort::Write(const char* text) {
    if (!open || text == nullptr) {
        return 0;
    }
    DWORD written = 0;
    if (!WriteFile(Handle(handle), text, static_cast<DWORD>(std::strlen(text)), &written,
                   nullptr)) {
        gone = gone || DeviceGone(Handle(handle));
        return 0;
    }
    return static_cast<int>(written);
}

int CSerialPort::Read(unsigned char* buffer, int size) {
    if (!open || buffer == nullptr || size <= 0) {
        return 0;
    }
    const int n = ReadComm(kSystemCalls, Handle(handle), buffer, static_cast<DWORD>(size));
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
    return ReadComm(kSystemCalls, Handle(handle), buffer, wanted);
}
