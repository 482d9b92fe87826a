#pragma once

#include <string>

// The system's own words for a Windows error code (GetLastError, WSAGetLastError),
// for a line that tells an operator why: without the line break and full stop that
// FormatMessage ends them with, and "error N" when the system has no words for it.
// Windows only: POSIX code says errno's words with std::strerror.
std::string SystemText(unsigned long code);
