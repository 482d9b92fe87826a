#pragma once

#include <functional>
#include <string>
#include <vector>

// What the tests need of the platform they run on. Paths are Unix paths on both:
// under Wine the tests reach them through Wine's Z: drive, and the module simulator,
// a Linux program, is started through Wine's support for Unix executables.
namespace test_platform {

// A new empty folder for one test's files.
std::string MakeTempFolder();
// Where the simulator's link must be for the program to reach it as COM portNumber.
std::string LinkForPort(int portNumber);
// A helper program built beside the tests.
std::string HelperPath(const std::string& name);
// The simulator program; its path comes from NIMLA_SIM.
std::string SimulatorPath();
// Starts a program with arguments, without waiting for it. False when it cannot start.
bool Start(const std::string& program, const std::vector<std::string>& arguments);
// Runs a program and waits for it; returns its exit code, or -1 when it did not run.
// Under Wine a Unix program (a path that starts with '/') is waited for through a
// shell that writes its status to a file, as Wine gives no process to wait on.
int Run(const std::string& program, const std::vector<std::string>& arguments);
// Runs a program to its end, at most timeoutMs, with its output into outFile and
// errFile; its exit code, or -1 when it did not run or end.
int RunToFiles(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outFile, const std::string& errFile, int timeoutMs);
// This process's Unix process id (under Wine, the id of the Unix process that runs it).
long UnixPid();
// Asks the process with this Unix pid to stop (SIGTERM).
void Terminate(long pid);
// Runs a Linux shell command in the background, ended when it or the test process has
// gone (so that nothing it starts outlives a test under Wine, whose processes cannot
// be waited for); its pid goes to pidFile, and WaitForPid reads it back (0 when it
// does not come within 5 s).
bool StartWatched(const std::string& command, const std::string& pidFile);
long WaitForPid(const std::string& pidFile);
// Whether the Unix process pid still runs.
bool Alive(long pid);
bool Exists(const std::string& path);
// The path a program of this platform is given for a Unix path (under Wine, on Z:).
std::string ProgramPath(const std::string& unixPath);
std::string ReadAll(const std::string& path);
bool WriteAll(const std::string& path, const std::string& bytes);
void SleepMs(int ms);
// Makes every write of this process that would take a file past `bytes` fail with
// "File too large", as a full disk fails it, rather than end the process. False where
// a test cannot do that to itself (under Wine: the test command sets the limit from
// outside instead). AllowAnyFileSize undoes it.
bool LimitFileSize(long long bytes);
void AllowAnyFileSize();
// Waits up to timeoutMs for done() to hold, looking every 20 ms.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// A program started with its standard output and error going to files. Under Wine a
// Unix program started so cannot be waited for or killed (Wait says it has ended at
// once): run those with Run or RunCapturing.
class CProcess {
public:
    CProcess() = default;
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Starts program; its output goes to outFile and errFile (Unix paths).
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outFile, const std::string& errFile);
    // Waits up to timeoutMs for it to end; its exit code, or -1 when it did not end.
    int Wait(int timeoutMs);
    // Ends it at once, as a crash or kill -9 would.
    void Kill();
    // Its Unix process id, for signals; 0 where the platform cannot tell.
    long UnixPid() const;

private:
    long pid = 0;
    void* process = nullptr;
};

// Runs program to its end (at most timeoutMs), collecting what it writes.
struct CRunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CRunResult RunCapturing(const std::string& program, const std::vector<std::string>& arguments,
                        int timeoutMs = 30000);

}  // namespace test_platform

namespace test_platform {

// Removes what the port setting store holds for this user.
void ClearPortStore();
// Makes the store refuse writes while leaving what it holds readable. False where the
// platform offers no way to do that to the running user.
bool BreakPortStore();
void RepairPortStore();

}  // namespace test_platform
