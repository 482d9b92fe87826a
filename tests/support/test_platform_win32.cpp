#include <windows.h>

#include <cstdlib>
#include <string>

#include "cli/quoted_argument.h"
#include "config/settings_key.h"
#include "tests/support/test_platform.h"

namespace test_platform {

namespace {

// Wine's Z: drive is the Unix root.
std::string WindowsPath(const std::string& unixPath) {
    return "Z:" + unixPath;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = QuotedArgument(program);
    for (const auto& a : arguments) {
        line += ' ';
        line += QuotedArgument(a);
    }
    return line;
}

// Starts program; with out and err, its output goes to those handles, which it inherits.
bool Launch(const std::string& program, const std::vector<std::string>& arguments,
            PROCESS_INFORMATION* process, HANDLE out = nullptr, HANDLE err = nullptr) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    const bool redirected = out != nullptr;
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    std::string line = CommandLine(program, arguments);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, redirected ? TRUE : FALSE, 0,
                          nullptr, nullptr, &startup, process) != 0;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool IsUnixProgram(const std::string& program) {
    return !program.empty() && program[0] == '/';
}

}  // namespace

std::string MakeTempFolder() {
    static int counter = 0;
    for (;;) {
        const std::string folder = "/tmp/nimla-test-" + std::to_string(GetCurrentProcessId()) +
                                   "-" + std::to_string(GetTickCount()) + "-" +
                                   std::to_string(++counter);
        if (CreateDirectoryA(WindowsPath(folder).c_str(), nullptr)) {
            return folder;
        }
    }
}

std::string LinkForPort(int portNumber) {
    return Environment("NIMLA_TEST_PORTS") + "/COM" + std::to_string(portNumber);
}

std::string SimulatorPath() {
    return Environment("NIMLA_SIM");
}

std::string HelperPath(const std::string& name) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + name + ".exe";
}

bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    PROCESS_INFORMATION process;
    if (!Launch(program, arguments, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

namespace {

// Wine starts a Unix program with no Windows process to wait on: the handle it gives
// is signalled at once, with exit code 0. So a shell runs the program and writes its
// status to a file when it ends, and that file is waited for. Output goes to outFile
// and errFile, or stays the test's where they are "".
int RunUnix(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& outFile, const std::string& errFile, DWORD timeoutMs) {
    const std::string folder = MakeTempFolder();
    const std::string status = folder + "/status";
    std::vector<std::string> shell = {
        "-c",
        "s=$1; o=$2; e=$3; shift 3; [ -z \"$o\" ] || exec >\"$o\"; [ -z \"$e\" ] || exec "
        "2>\"$e\"; \"$@\"; echo $? >\"$s.new\"; mv \"$s.new\" \"$s\"",
        "run",
        status,
        outFile,
        errFile,
        program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    if (!Start("/bin/sh", shell)) {
        return -1;
    }
    const DWORD start = GetTickCount();
    std::string text;
    while ((text = ReadAll(status)).empty() || text.back() != '\n') {
        if (GetTickCount() - start >= timeoutMs) {
            return -1;  // the shell may still write there: the folder stays
        }
        Sleep(5);
    }
    DeleteFileA(WindowsPath(status).c_str());
    RemoveDirectoryA(WindowsPath(folder).c_str());
    return std::atoi(text.c_str());
}

}  // namespace

int Run(const std::string& program, const std::vector<std::string>& arguments) {
    if (IsUnixProgram(program)) {
        return RunUnix(program, arguments, "", "", INFINITE);
    }
    PROCESS_INFORMATION process;
    if (!Launch(program, arguments, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Wine opens Z:\proc\self in the Unix process that runs us: its first field is our pid.
long UnixPid() {
    return std::atol(ReadAll("/proc/self/stat").c_str());
}

void Terminate(long pid) {
    Run("/bin/kill", {"-TERM", std::to_string(pid)});
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(WindowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::string& path) {
    const HANDLE file = CreateFileA(WindowsPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "";
    }
    std::string text;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        text.append(chunk, n);
    }
    CloseHandle(file);
    return text;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    const HANDLE file = CreateFileA(WindowsPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ProgramPath(const std::string& unixPath) {
    return WindowsPath(unixPath);
}

CProcess::~CProcess() {
    if (process != nullptr) {
        if (Wait(0) < 0) {
            Kill();
        }
    }
}

bool CProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outFile, const std::string& errFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& path) {
        return CreateFileA(WindowsPath(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE out = create(outFile);
    const HANDLE err = create(errFile);
    PROCESS_INFORMATION info;
    const bool started = Launch(program, arguments, &info, out, err);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        return false;
    }
    CloseHandle(info.hThread);
    process = info.hProcess;
    return true;
}

int CProcess::Wait(int timeoutMs) {
    if (process == nullptr ||
        WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    process = nullptr;
    return static_cast<int>(code);
}

void CProcess::Kill() {
    if (process != nullptr) {
        TerminateProcess(process, 9);
        Wait(5000);
    }
}

long CProcess::UnixPid() const {
    return 0;
}

int RunToFiles(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outFile, const std::string& errFile, int timeoutMs) {
    if (IsUnixProgram(program)) {
        return RunUnix(program, arguments, outFile, errFile, static_cast<DWORD>(timeoutMs));
    }
    CProcess process;
    return process.Start(program, arguments, outFile, errFile) ? process.Wait(timeoutMs) : -1;
}

bool LimitFileSize(long long) {
    return false;
}

void AllowAnyFileSize() {}

void SleepMs(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

}  // namespace test_platform

namespace test_platform {

// Opened as a link when it is one, so that the link itself goes, not its target.
void ClearPortStore() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS,
                      &key) == ERROR_SUCCESS) {
        RegDeleteKeyA(key, "");
        RegCloseKey(key);
    }
}

// The key becomes a link to a key under a parent that does not exist: creating or
// opening it for writing then fails, as for a user who may not write it.
bool BreakPortStore() {
    ClearPortStore();
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr,
                        REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    static const wchar_t kTarget[] = L"\\Registry\\Machine\\Software\\NimlaNowhere\\Missing";
    const bool linked = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK,
                                       reinterpret_cast<const BYTE*>(kTarget),
                                       sizeof kTarget - sizeof kTarget[0]) == ERROR_SUCCESS;
    RegCloseKey(key);
    return linked;
}

void RepairPortStore() {
    ClearPortStore();
}

}  // namespace test_platform
