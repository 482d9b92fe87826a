#pragma once

#include <windows.h>

// The Win32 calls a port read makes, held apart so that a test can stand in for a
// device whose reads fail.
struct CCommCalls {
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = ::ReadFile;
    BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT) = ::ClearCommError;
    BOOL(WINAPI* getOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL) = ::GetOverlappedResult;
    DWORD(WINAPI* waitForSingleObject)(HANDLE, DWORD) = ::WaitForSingleObject;
    BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED) = ::CancelIoEx;
};

// One ReadFile of up to size bytes on a port opened for overlapped I/O, with
// overlapped (whose event it uses): up to waitMs for the first byte, then cancelled.
// Returns the count read: 0 when nothing came in time or the read failed. A failed read is followed
// by ClearCommError: with fAbortOnError set (a setting the port keeps from whoever used it before),
// one framing, parity or overrun error fails every later read until the error is cleared, and the
// line would stay silent until the port is opened again.
int ReadComm(const CCommCalls& calls, HANDLE device, unsigned char* buffer, DWORD size,
             OVERLAPPED* overlapped, DWORD waitMs);
