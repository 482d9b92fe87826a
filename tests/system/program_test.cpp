/*
 * Runs the built program twice against one simulated module to show that a port typed in the first
 * run is offered by the second. Each run is a process started and found by its dialog in the
 * constructor, driven with window messages, asked to end with Escape, and cleaned up by the
 * destructor.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "res/resource.h"
#include "tools/dialog_driver.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

using namespace dialog_driver;

// nimla.exe itself, in a process of its own, as the operator starts it.
class CProgram {
public:
    CProgram() {
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        // The quotes keep a path with blanks in it one argument.
        std::string line = "\"" NIMLA_PROGRAM "\"";
        started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process) != 0;
        if (started) {
            // The wait's result is dropped: window stays null when no dialog came, so a test must
            // check it before use.
            WaitFor(
                [&] { return (window = FindDialog(0, process.dwProcessId, "Nimla")) != nullptr; });
        }
    }
    ~CProgram() {
        if (started) {
            // A zero timeout only polls. A process still running, as after a failed assertion, is
            // killed so that it does not outlive the test.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process.hProcess, 1);
            }
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }

    // True when the program ended by itself within 10 s, with exit code 0.
    bool Ended() const {
        DWORD code = 1;
        return WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process.hProcess, &code) && code == 0;
    }

    bool started = false;
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
};

TEST(Program, RemembersThePortAcrossRunsAndEndsOnEscape) {
    // With no port stored, the first run must show 0.
    test_platform::ClearPortStore();
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort));
    const std::string port = std::to_string(kSimulatorPort);
    {
        CProgram first;
        ASSERT_NE(first.window, nullptr);
        EXPECT_EQ(ItemText(first.window, IDC_PORT), "0");
        SetItemText(first.window, IDC_PORT, port);
        Click(first.window, IDC_CONNECT);
        EXPECT_TRUE(WaitFor([&] { return Text(first.window) == "COM" + port + " :: Connected"; }))
            << Text(first.window);
        ASSERT_TRUE(WaitFor([&] { return TypeKey(first.window, VK_ESCAPE); }));
        EXPECT_TRUE(first.Ended());
    }
    {
        // A new process shares no memory with the first, so the port it shows was stored outside
        // it.
        CProgram second;
        ASSERT_NE(second.window, nullptr);
        EXPECT_EQ(ItemText(second.window, IDC_PORT), port);
        ASSERT_TRUE(WaitFor([&] { return TypeKey(second.window, VK_ESCAPE); }));
        EXPECT_TRUE(second.Ended());
    }
    test_platform::ClearPortStore();
}

}  // namespace
