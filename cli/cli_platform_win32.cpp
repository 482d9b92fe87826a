#include <windows.h>

#include <cstdio>

#include "cli/cli_platform.h"

namespace cli_platform {

namespace {

volatile LONG stopRequested = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&stopRequested, 1);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool HasTls() {
    return true;
}

bool HasDevicePaths() {
    return false;
}

void InstallStopHandlers() {
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void RequestStop() {
    InterlockedExchange(&stopRequested, 1);
}

bool StopRequested() {
    return InterlockedCompareExchange(&stopRequested, 0, 0) != 0;
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::vector<std::string> SerialPorts() {
    std::vector<std::string> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return lines;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof name;
        char data[256] = {};
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key, i, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            lines.push_back(data);
        }
    }
    RegCloseKey(key);
    return lines;
}

std::string HostName() {
    char name[256] = {};
    DWORD size = sizeof name;
    return GetComputerNameExA(ComputerNameDnsHostname, name, &size) ? name : "";
}

}  // namespace cli_platform

namespace cli_platform {

namespace {

bool ReadLine(HANDLE input, bool console, std::string* line) {
    line->clear();
    char c = 0;
    DWORD read = 0;
    bool any = false;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (c == '\r' && console) {
            break;
        }
        *line += c;
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return any;
}

}  // namespace

bool ReadPassword(const std::string& prompt, std::string* password, bool* terminal) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    *terminal = GetConsoleMode(input, &mode) != 0;
    if (!*terminal) {
        return ReadLine(input, false, password);
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const bool read = ReadLine(input, true, password);
    SetConsoleMode(input, mode);
    std::fputs("\n", stderr);
    return read;
}

}  // namespace cli_platform
