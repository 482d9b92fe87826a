#include "cli/service.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_command.h"
#include "cli/cli_platform.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/quoted_argument.h"
#include "control/port_target.h"
#include "serial/system_text.h"

namespace {

constexpr DWORD kWaitHintMs = 15000;     // a start or a stop: the bridge's goodbye included
constexpr DWORD kControlWaitMs = 30000;  // how long start, stop and remove wait for it
constexpr long long kLogLimit = 1 << 20;

std::string Reason(DWORD code) {
    if (code == ERROR_ACCESS_DENIED) {
        return "this needs administrator rights: run nimla-cli from an administrator's "
               "command prompt";
    }
    return SystemText(code);
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full) : path;
}

// The service starts in the system folder: the files its command line names are
// given to it by their full paths.
std::vector<std::string> WithFullPaths(std::vector<std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        for (const std::string option : {"--password-file", "--cafile", "--users", "--cert",
                                         "--key", "--web-users", "--web-cert", "--web-key"}) {
            if (arguments[i] == option && i + 1 < arguments.size()) {
                arguments[i + 1] = FullPath(arguments[i + 1]);
            } else if (arguments[i].rfind(option + "=", 0) == 0) {
                arguments[i] = option + "=" + FullPath(arguments[i].substr(option.size() + 1));
            }
        }
    }
    return arguments;
}

// %ProgramData%\Nimla: the machine's, not a user's; a service has no user's folders.
// Asked of the shell, not of the environment, which differs between a service and a
// user's prompt.
std::string LogFolder() {
    char folder[MAX_PATH] = {};
    if (FAILED(
            SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        std::snprintf(folder, sizeof folder, "C:\\ProgramData");
    }
    return std::string(folder) + "\\Nimla";
}

std::string ProgramFile() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// The services nimla-cli installed, by name: HKLM\Software\Nimla, value Services, in
// the 64-bit view from either architecture, the names separated by ';' (a service
// name has none). The MSI reads it there: whether there are services to stop at an
// upgrade and to remove with it. A text, not a list: Windows Installer's search
// reads a text as it stands.
constexpr const char* kRecordKey = "Software\\Nimla";
constexpr const char* kRecordValue = "Services";

std::vector<std::string> RecordedServices() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::vector<char> text;
    if (RegQueryValueExA(key, kRecordValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        text.assign(size + 1, '\0');  // one more: a text stored without its NUL ends too
        if (RegQueryValueExA(key, kRecordValue, nullptr, &type,
                             reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
            text.clear();
        }
    }
    RegCloseKey(key);
    if (text.empty()) {
        return names;
    }
    std::string rest = text.data();
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        if (end != 0) {
            names.push_back(rest.substr(0, end));
        }
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    }
    return names;
}

// Adds or takes out name; the value goes with the last one. ERROR_SUCCESS or the
// system's code; *changed, when given, says whether the note was not as asked before.
LONG Record(const std::string& name, bool add, bool* changed = nullptr) {
    std::vector<std::string> names = RecordedServices();
    const auto found = std::find(names.begin(), names.end(), name);
    if (changed != nullptr) {
        *changed = add != (found != names.end());
    }
    if (add == (found != names.end())) {
        return ERROR_SUCCESS;
    }
    if (add) {
        names.push_back(name);
    } else {
        names.erase(found);
    }
    HKEY key = nullptr;
    LONG code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (code != ERROR_SUCCESS) {
        return code;
    }
    if (names.empty()) {
        code = RegDeleteValueA(key, kRecordValue);
    } else {
        std::string text;
        for (const std::string& each : names) {
            text += (text.empty() ? "" : ";") + each;
        }
        code = RegSetValueExA(key, kRecordValue, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    return code;
}

// The service's configuration, in buffer; null when the manager does not say it.
const QUERY_SERVICE_CONFIGA* ReadConfig(SC_HANDLE service, std::vector<BYTE>* buffer) {
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    buffer->assign(needed + 1, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer->data());
    return needed > 0 && QueryServiceConfigA(service, config, needed, &needed) ? config : nullptr;
}

const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "STOPPED";
        case SERVICE_START_PENDING:
            return "START_PENDING";
        case SERVICE_STOP_PENDING:
            return "STOP_PENDING";
        case SERVICE_RUNNING:
            return "RUNNING";
        case SERVICE_CONTINUE_PENDING:
            return "CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING:
            return "PAUSE_PENDING";
        case SERVICE_PAUSED:
            return "PAUSED";
        default:
            return "UNKNOWN";
    }
}

// A handle of the service manager's, closed with the object.
class CHandle {
public:
    explicit CHandle(SC_HANDLE h) : handle(h) {}
    ~CHandle() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    operator SC_HANDLE() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    SC_HANDLE handle;
};

bool QueryState(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                sizeof *status, &needed) != FALSE;
}

// Waits up to kControlWaitMs for the service to leave a pending state; its last state.
DWORD WaitWhilePending(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    const DWORD start = GetTickCount();
    while (QueryState(service, &status) &&
           (status.dwCurrentState == SERVICE_START_PENDING ||
            status.dwCurrentState == SERVICE_STOP_PENDING) &&
           GetTickCount() - start < kControlWaitMs) {
        Sleep(100);
    }
    return status.dwCurrentState;
}

int ExitCodeOf(const SERVICE_STATUS_PROCESS& status) {
    return status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
               ? static_cast<int>(status.dwServiceSpecificExitCode)
               : static_cast<int>(status.dwWin32ExitCode);
}

// What the display name and the description say the service does.
std::string Serves(const std::vector<std::string>& arguments) {
    std::string ports;
    std::string broker = DefaultBroker();
    std::string listen;
    std::string rtu;
    std::string rtuOverTcp;
    std::string page = DefaultWebListen();
    bool gateway = false;
    bool web = false;
    bool both = false;
    bool withPage = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const bool valued = i + 1 < arguments.size();
        if (arguments[i] == "modbus") {
            gateway = true;
        } else if (arguments[i] == "web") {
            web = true;
        } else if (valued && arguments[i] == "--port") {
            ports += (ports.empty() ? "" : ", ") + arguments[i + 1];
        } else if (valued && arguments[i] == "--broker") {
            broker = arguments[i + 1];
        } else if (valued && arguments[i] == "--web") {
            withPage = true;
            page = arguments[i + 1];
        } else if (valued && (arguments[i] == "--listen" || arguments[i] == "--modbus")) {
            both = both || arguments[i] == "--modbus";
            (web ? page : listen) = arguments[i + 1];
        } else if (valued && (arguments[i] == "--rtu" || arguments[i] == "--modbus-rtu")) {
            both = both || arguments[i] == "--modbus-rtu";
            rtu = arguments[i + 1];
        } else if (valued && arguments[i] == "--rtu-over-tcp") {
            rtuOverTcp = arguments[i + 1];
        }
    }
    // The gateway's ways in: TCP when asked, or when nothing else is.
    if (listen.empty() && rtu.empty() && rtuOverTcp.empty()) {
        listen = DefaultListen();
    }
    std::string ways;
    for (const auto& [way, where] : {std::pair<const char*, std::string>{"TCP", listen},
                                     {"RTU", rtu},
                                     {"RTU over TCP", rtuOverTcp}}) {
        if (!where.empty()) {
            ways += std::string(ways.empty() ? "" : ", ") + way + " on " + where;
        }
    }
    const std::string onPage = withPage ? " and on a web page at " + page : std::string();
    if (web) {
        return "the Lu-Sen modules on " + ports + " on a web page at " + page;
    }
    if (gateway) {
        return "the Lu-Sen modules on " + ports + " as Modbus units (" + ways + ")" + onPage;
    }
    return "the Lu-Sen modules on " + ports + " on the MQTT broker " + broker +
           (both ? " and as Modbus units (" + ways + ")" : std::string()) + onPage;
}

// The kind of server the service's command line runs, as its display name says it.
std::string Kind(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "modbus") {
            return "Nimla Modbus gateway";
        }
        if (argument == "web") {
            return "Nimla web page";
        }
        if (argument == "mqtt") {
            break;
        }
    }
    return "Nimla MQTT bridge";
}

int Install(const CCliRequest& request, CConsole& console) {
    const CHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        console.Say("cannot install the service " + request.service.name + ": " +
                    Reason(GetLastError()));
        return exit_status::kFailed;
    }
    std::string command = QuotedArgument(ProgramFile()) + " --service " + request.service.name;
    for (const std::string& argument : WithFullPaths(request.service.serverArguments)) {
        command += ' ';
        command += QuotedArgument(argument);
    }
    // Noted before it is made: a service the MSI could not find would outlive it.
    bool noted = false;  // by this install, and so taken back when it fails
    if (const LONG code = Record(request.service.name, true, &noted); code != ERROR_SUCCESS) {
        console.Say("cannot install the service " + request.service.name + ": " +
                    Reason(static_cast<DWORD>(code)));
        return exit_status::kFailed;
    }
    // Display names are unique too: the default one for the default name.
    const std::string kind = Kind(request.service.serverArguments);
    const std::string display = request.service.name == CCliRequest::kDefaultServiceName
                                    ? kind
                                    : kind + " (" + request.service.name + ")";
    const CHandle service(CreateServiceA(manager, request.service.name.c_str(), display.c_str(),
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD code = GetLastError();
        if (noted) {
            Record(request.service.name, false);
        }
        console.Say("cannot install the service " + request.service.name + ": " +
                    (code == ERROR_SERVICE_EXISTS ? "there is one of that name; remove it first, "
                                                    "or give another --name"
                                                  : Reason(code)));
        return exit_status::kFailed;
    }
    std::string description = "Serves " + Serves(request.service.serverArguments) +
                              " (nimla-cli); its log: " + CService::LogPath(request.service.name);
    SERVICE_DESCRIPTIONA about{description.data()};
    ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &about);
    // Started again 5 s after a failure, three times, the count reset after a day; an
    // exit with a failure status counts as one, not only a crash.
    SC_ACTION restart[3] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
    SERVICE_FAILURE_ACTIONSA failure{86400, nullptr, nullptr, 3, restart};
    SERVICE_FAILURE_ACTIONS_FLAG onFailureStatus{TRUE};
    const bool restarts =
        ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) != FALSE;
    ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onFailureStatus);
    std::printf("installed the service %s (%s), started with Windows\n",
                request.service.name.c_str(), display.c_str());
    if (restarts) {
        std::printf("it is started again 5 s after a failure, three times a day\n");
    } else {
        console.Say("the service manager did not take the restart after a failure: " +
                    Reason(GetLastError()));
    }
    std::printf("start it now with: nimla-cli service start --name %s\n",
                request.service.name.c_str());
    return exit_status::kDone;
}

// Stops it when it runs; true when it is stopped then.
bool StopIt(SC_HANDLE service, const std::string& name, CConsole& console) {
    SERVICE_STATUS_PROCESS status{};
    if (!QueryState(service, &status)) {
        console.Say("cannot ask the service " + name + " how it is: " + Reason(GetLastError()));
        return false;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        return true;
    }
    SERVICE_STATUS ignored{};
    if (status.dwCurrentState != SERVICE_STOP_PENDING &&
        !ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
        console.Say("cannot stop the service " + name + ": " + Reason(GetLastError()));
        return false;
    }
    if (WaitWhilePending(service) != SERVICE_STOPPED) {
        console.Say("the service " + name + " did not stop within 30 s");
        return false;
    }
    return true;
}

int Control(const CCliRequest& request, CConsole& console) {
    const std::string& name = request.service.name;
    const std::string& action = request.service.action;
    const CHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        console.Say("cannot reach the service manager: " + Reason(GetLastError()));
        return exit_status::kFailed;
    }
    const DWORD access = action == "status"   ? SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG
                         : action == "remove" ? SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE
                                              : SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;
    const CHandle service(OpenServiceA(manager, name.c_str(), access));
    if (!service) {
        const DWORD code = GetLastError();
        console.Say(code == ERROR_SERVICE_DOES_NOT_EXIST
                        ? "there is no service " + name + " (see nimla-cli service install)"
                        : "cannot reach the service " + name + ": " + Reason(code));
        return exit_status::kFailed;
    }
    if (action == "status") {
        SERVICE_STATUS_PROCESS status{};
        if (!QueryState(service, &status)) {
            console.Say("cannot ask the service " + name + " how it is: " + Reason(GetLastError()));
            return exit_status::kFailed;
        }
        std::printf("%s: %s\n", name.c_str(), StateName(status.dwCurrentState));
        if (status.dwCurrentState == SERVICE_STOPPED &&
            status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            std::printf("last exit status: %d\n", ExitCodeOf(status));
        }
        std::vector<BYTE> buffer;
        if (const QUERY_SERVICE_CONFIGA* config = ReadConfig(service, &buffer)) {
            std::printf("runs: %s\n", config->lpBinaryPathName);
        }
        std::printf("log: %s\n", CService::LogPath(name).c_str());
        return exit_status::kDone;
    }
    if (action == "stop") {
        if (!StopIt(service, name, console)) {
            return exit_status::kFailed;
        }
        std::printf("%s: STOPPED\n", name.c_str());
        return exit_status::kDone;
    }
    if (action == "remove") {
        if (!StopIt(service, name, console)) {
            return exit_status::kFailed;
        }
        if (!DeleteService(service)) {
            console.Say("cannot remove the service " + name + ": " + Reason(GetLastError()));
            return exit_status::kFailed;
        }
        Record(name, false);
        std::printf("removed the service %s\n", name.c_str());
        return exit_status::kDone;
    }
    // start
    if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        console.Say("cannot start the service " + name + ": " + Reason(GetLastError()));
        return exit_status::kFailed;
    }
    const DWORD state = WaitWhilePending(service);
    SERVICE_STATUS_PROCESS status{};
    QueryState(service, &status);
    if (state != SERVICE_RUNNING) {
        console.Say("the service " + name + " did not start (" + StateName(state) +
                    ", exit status " + std::to_string(ExitCodeOf(status)) +
                    "); its log: " + CService::LogPath(name));
        return exit_status::kFailed;
    }
    std::printf("%s: RUNNING\n", name.c_str());
    return exit_status::kDone;
}

// The program a service's command line runs: the first argument, quoted or not.
std::string ProgramOf(const std::string& command) {
    if (!command.empty() && command.front() == '"') {
        return command.substr(1, command.find('"', 1) - 1);
    }
    return command.substr(0, command.find(' '));
}

// Whether a and b name one file (Windows' file names ignore case).
bool SameFile(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// A service that runs a nimla-cli.exe that is gone, as after the package of the other
// architecture replaced this one (Program Files and Program Files (x86)): it runs
// this program from now on, with the same command line.
bool MoveToThisProgram(SC_HANDLE service, const std::string& name, const std::string& command,
                       CConsole& console) {
    const std::string program = ProgramOf(command);
    const std::size_t slash = program.find_last_of('\\');
    const std::string file = slash == std::string::npos ? program : program.substr(slash + 1);
    if (!SameFile(file, "nimla-cli.exe") ||
        GetFileAttributesA(program.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const std::size_t rest = command.front() == '"' ? command.find('"', 1) + 1 : command.find(' ');
    const std::string moved =
        QuotedArgument(ProgramFile()) + (rest == std::string::npos ? "" : command.substr(rest));
    if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              moved.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr)) {
        console.Say("cannot move the service " + name + " to " + ProgramFile() + ": " +
                    Reason(GetLastError()));
        return false;
    }
    std::printf("%s: runs %s now (%s is gone)\n", name.c_str(), ProgramFile().c_str(),
                program.c_str());
    return true;
}

// --all: each service nimla-cli installed that runs this program. A service of
// another copy (a ZIP unpacked elsewhere) is left alone; one that is no longer there
// is forgotten. Every service is worked, whatever befell the one before.
int ControlAll(const CCliRequest& request, CConsole& console) {
    const std::vector<std::string> names = RecordedServices();
    if (names.empty()) {
        std::printf("no service of nimla-cli is installed\n");
        return exit_status::kDone;
    }
    const CHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        console.Say("cannot reach the service manager: " + Reason(GetLastError()));
        return exit_status::kFailed;
    }
    int result = exit_status::kDone;
    for (const std::string& name : names) {
        std::string command;
        DWORD startType = SERVICE_DEMAND_START;
        {
            const CHandle service(
                OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
            if (!service) {
                const DWORD code = GetLastError();
                if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
                    Record(name, false);
                    continue;
                }
                console.Say("cannot reach the service " + name + ": " + Reason(code));
                result = exit_status::kFailed;
                continue;
            }
            std::vector<BYTE> buffer;
            const QUERY_SERVICE_CONFIGA* config = ReadConfig(service, &buffer);
            if (config == nullptr) {
                console.Say("cannot ask the service " + name +
                            " what it runs: " + Reason(GetLastError()));
                result = exit_status::kFailed;
                continue;
            }
            command = config->lpBinaryPathName;
            startType = config->dwStartType;
            if (!SameFile(ProgramOf(command), ProgramFile()) &&
                !(request.service.action == "start" &&
                  MoveToThisProgram(service, name, command, console))) {
                std::printf("%s: runs %s, not this nimla-cli; left alone\n", name.c_str(),
                            ProgramOf(command).c_str());
                continue;
            }
        }
        if (request.service.action == "start" && startType != SERVICE_AUTO_START) {
            std::printf("%s: not started with Windows; left as it is\n", name.c_str());
            continue;
        }
        CCliRequest one = request;
        one.service.all = false;
        one.service.name = name;
        if (::Control(one, console) != exit_status::kDone) {
            result = exit_status::kFailed;
        }
    }
    return result;
}

// The running service: its name, its command line, how it reports to the manager and
// where its lines go.
struct CRunning {
    std::string name;
    std::vector<std::string> arguments;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};
    std::mutex lock;  // the manager's thread reports and logs too
    HANDLE events = nullptr;
    int exitStatus = exit_status::kFailed;
};
CRunning running;

void Report(DWORD state, int exitStatus = 0) {
    std::lock_guard<std::mutex> hold(running.lock);
    running.status.dwCurrentState = state;
    running.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    running.status.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    running.status.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    running.status.dwWaitHint = pending ? kWaitHintMs : 0;
    running.status.dwCheckPoint = pending ? running.status.dwCheckPoint + 1 : 0;
    SetServiceStatus(running.handle, &running.status);
}

// A line of the service: to the event log and to its log file, with the local time.
void Log(const std::string& text, WORD type = EVENTLOG_INFORMATION_TYPE) {
    std::lock_guard<std::mutex> hold(running.lock);
    if (running.events != nullptr) {
        const char* strings[] = {text.c_str()};
        ReportEventA(running.events, type, 0, 1, nullptr, 1, 0, strings, nullptr);
    }
    const std::string path = CService::LogPath(running.name);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
        ((static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) >= kLogLimit) {
        MoveFileExA(path.c_str(), (path + ".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u  ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s%s\r\n", stamp, text.c_str());
        std::fclose(file);
    }
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING);
            Log(control == SERVICE_CONTROL_STOP ? "asked to stop" : "Windows shuts down");
            cli_platform::RequestStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, char**) {
    running.handle = RegisterServiceCtrlHandlerExA(running.name.c_str(), &OnControl, nullptr);
    if (running.handle == nullptr) {
        return;
    }
    Report(SERVICE_START_PENDING);
    running.events = RegisterEventSourceA(nullptr, "Nimla");
    CreateDirectoryA(LogFolder().c_str(), nullptr);
    const std::function<void(const std::string&)> toLog = [](const std::string& line) {
        Log(line);
    };
    CConsole console(toLog);
    CCliRequest request;
    int status = exit_status::kUsage;
    std::string started;
    for (const std::string& argument : running.arguments) {
        started += ' ';
        started += QuotedArgument(argument);
    }
    Log("started:" + started);
    if (const CFailure failure =
            ParseCliRequest(running.arguments, cli_platform::HasDevicePaths(), &request);
        failure.Failed()) {
        Log(failure.detail, EVENTLOG_ERROR_TYPE);
    } else if (const CCliCommand* command = CCliCommand::Find(request.command);
               command == nullptr || !request.PortGiven()) {
        Log("a service runs a command on its --port", EVENTLOG_ERROR_TYPE);
    } else {
        Report(SERVICE_RUNNING);
        status = command->run(request, request.ports.front(), console);
    }
    Log("stopped with exit status " + std::to_string(status),
        status == 0 ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_ERROR_TYPE);
    running.exitStatus = status;
    if (running.events != nullptr) {
        DeregisterEventSource(running.events);
        running.events = nullptr;
    }
    Report(SERVICE_STOPPED, status);
}

}  // namespace

int CService::Control(const CCliRequest& request, CConsole& console) {
    if (request.service.action == "install") {
        return Install(request, console);
    }
    return request.service.all ? ControlAll(request, console) : ::Control(request, console);
}

bool CService::RunIfService(int argc, char** argv, int* status) {
    if (argc < 3 || std::string(argv[1]) != "--service") {
        return false;
    }
    running.name = argv[2];
    running.arguments.assign(argv + 3, argv + argc);
    SERVICE_TABLE_ENTRYA table[] = {{running.name.data(), &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        const DWORD code = GetLastError();
        std::fprintf(stderr, "nimla-cli: %s\n",
                     code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                         ? "--service is for the service manager; start the service with "
                           "nimla-cli service start"
                         : ("cannot run as a service: " + Reason(code)).c_str());
        *status = exit_status::kUsage;
        return true;
    }
    *status = running.exitStatus;
    return true;
}

std::string CService::LogPath(const std::string& name) {
    return LogFolder() + "\\" + name + ".log";
}
