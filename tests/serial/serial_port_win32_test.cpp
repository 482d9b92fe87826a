#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "serial/comm_calls_win32.h"

namespace {

// A device with fAbortOnError set: after a line error every read fails until the
// error is cleared.
struct CAbortingDevice {
    static inline bool errorPending = false;
    static inline int clears = 0;

    static BOOL WINAPI ReadFile(HANDLE, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED) {
        *read = 0;
        if (errorPending) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        const char bytes[] = "#TIME,5\r\n";
        *read = size < sizeof bytes - 1 ? size : sizeof bytes - 1;
        std::memcpy(buffer, bytes, *read);
        return TRUE;
    }
    static BOOL WINAPI ClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT) {
        *errors = errorPending ? CE_FRAME : 0;
        errorPending = false;
        ++clears;
        return TRUE;
    }
};

TEST(SerialPortWin32, ReadAfterALineErrorWorksAgain) {
    CCommCalls calls;
    calls.readFile = &CAbortingDevice::ReadFile;
    calls.clearCommError = &CAbortingDevice::ClearCommError;
    unsigned char buffer[64];
    OVERLAPPED overlapped{};
    EXPECT_EQ(ReadComm(calls, nullptr, buffer, sizeof buffer, &overlapped, 500), 9);
    EXPECT_EQ(CAbortingDevice::clears, 0) << "a good read clears nothing";

    CAbortingDevice::errorPending = true;  // a framing error on the line
    EXPECT_EQ(ReadComm(calls, nullptr, buffer, sizeof buffer, &overlapped, 500), 0);
    EXPECT_EQ(CAbortingDevice::clears, 1);
    EXPECT_EQ(ReadComm(calls, nullptr, buffer, sizeof buffer, &overlapped, 500), 9);
}

}  // namespace
