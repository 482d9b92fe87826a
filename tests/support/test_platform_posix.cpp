#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/config_folder.h"
#include "serial/device_path.h"
#include "tests/support/test_platform.h"

extern char** environ;

namespace test_platform {

namespace {

std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Starts program; with outFile and errFile, its output goes to them.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const char* outFile = nullptr, const char* errFile = nullptr) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (outFile != nullptr) {
        posix_spawn_file_actions_addopen(&files, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, errFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> argv = Argv(program, arguments);
    pid_t pid = 0;
    const bool started =
        posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    return started ? pid : -1;
}

}  // namespace

namespace {
rlimit fileSizeBefore{};
}  // namespace

bool LimitFileSize(long long bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    fileSizeBefore = limit;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void AllowAnyFileSize() {
    ::setrlimit(RLIMIT_FSIZE, &fileSizeBefore);
    ::signal(SIGXFSZ, SIG_DFL);
}

std::string MakeTempFolder() {
    char name[] = "/tmp/nimla-test-XXXXXX";
    const char* made = mkdtemp(name);
    return made != nullptr ? made : "/tmp";
}

std::string LinkForPort(int portNumber) {
    return PortLinkPath(portNumber);
}

std::string HelperPath(const std::string& name) {
    return std::string(NIMLA_TEST_BIN_DIR) + "/" + name;
}

std::string SimulatorPath() {
    const char* path = std::getenv("NIMLA_SIM");
    return path != nullptr ? path : NIMLA_SIM_DEFAULT;
}

bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(program, arguments);
    if (pid <= 0) {
        return false;
    }
    return true;
}

int Run(const std::string& program, const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(program, arguments);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

long UnixPid() {
    return static_cast<long>(getpid());
}

void Terminate(long pid) {
    kill(static_cast<pid_t>(pid), SIGTERM);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

void SleepMs(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

std::string ProgramPath(const std::string& unixPath) {
    return unixPath;
}

CProcess::~CProcess() {
    if (pid > 0 && Wait(0) < 0) {
        Kill();
    }
}

bool CProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& outFile, const std::string& errFile) {
    const pid_t child = Spawn(program, arguments, outFile.c_str(), errFile.c_str());
    pid = child > 0 ? child : 0;
    return child > 0;
}

int CProcess::Wait(int timeoutMs) {
    for (int waited = 0; pid > 0; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (done == static_cast<pid_t>(pid)) {
            pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited >= timeoutMs) {
            return -1;
        }
        SleepMs(10);
    }
    return -1;
}

void CProcess::Kill() {
    if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        Wait(5000);
    }
}

long CProcess::UnixPid() const {
    return pid;
}

int RunToFiles(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outFile, const std::string& errFile, int timeoutMs) {
    CProcess process;
    return process.Start(program, arguments, outFile, errFile) ? process.Wait(timeoutMs) : -1;
}

namespace {
// Every test process gets a configuration folder of its own, so that no test sees
// another's stored port or port links, nor the user's.
struct COwnConfigFolder {
    std::string path = MakeTempFolder();
    COwnConfigFolder() { setenv("XDG_CONFIG_HOME", path.c_str(), 1); }
    ~COwnConfigFolder() { Run("/bin/rm", {"-rf", path}); }
} ownConfigFolder;
}  // namespace

}  // namespace test_platform

namespace test_platform {

void ClearPortStore() {
    ::unlink((NimlaConfigFolder() + "/port").c_str());
}

// A folder where the value's file would go: even root cannot rename a file over it.
bool BreakPortStore() {
    ClearPortStore();
    Run("/bin/mkdir", {"-p", NimlaConfigFolder() + "/port/in-the-way"});
    return true;
}

void RepairPortStore() {
    Run("/bin/rm", {"-rf", NimlaConfigFolder() + "/port"});
}

}  // namespace test_platform
