#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "config/port_setting.h"
#include "res/resource.h"
#include "tools/dialog_driver.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"
#include "ui/manager_dialog.h"
#include "ui/framework/win_app.h"

namespace {

using namespace dialog_driver;

const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";
const std::string kConnected = "COM" + std::to_string(kSimulatorPort) + " :: Connected";
const int kReadingFields[] = {IDC_TEMPERATURE1, IDC_TEMPERATURE2, IDC_ADC1,
                              IDC_ADC2,         IDC_IMPULSES,     IDC_TIME};
const int kRelayButtons[] = {IDC_RELAY1_ON, IDC_RELAY1_OFF, IDC_RELAY2_ON, IDC_RELAY2_OFF,
                             IDC_RELAY3_ON, IDC_RELAY3_OFF, IDC_RELAY4_ON, IDC_RELAY4_OFF};

// The whole enabling table: readings, relays, slider, Disconnect and info while
// connected; Connect and the port field while not.
void ExpectConnectedLook(HWND window, bool connected) {
    EXPECT_EQ(Enabled(window, IDC_CONNECT), !connected);
    EXPECT_EQ(Enabled(window, IDC_PORT), !connected);
    for (int id : {IDC_DISCONNECT, IDC_INFO, IDC_PWM_SLIDER}) {
        EXPECT_EQ(Enabled(window, id), connected) << id;
    }
    for (int id : kReadingFields) {
        EXPECT_EQ(Enabled(window, id), connected) << id;
    }
    for (int id : kRelayButtons) {
        EXPECT_EQ(Enabled(window, id), connected) << id;
    }
}

// The real main window, run modally on a thread of its own as the program runs it,
// driven from the test's thread with window messages.
class MainWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
    }

    void SetUp() override {
        test_platform::ClearPortStore();
        ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "300"}));
    }

    void TearDown() override {
        CloseWindow();
        test_platform::ClearPortStore();
    }

    void OpenWindow() {
        ended = false;
        thread = std::thread([this] {
            threadId = GetCurrentThreadId();
            CManagerDialog dialog;
            result = dialog.DoModal();
            ended = true;
        });
        ASSERT_TRUE(WaitFor([&] { return (window = FindDialog(threadId, 0, "")) != nullptr; }));
    }

    void CloseWindow() {
        if (thread.joinable()) {
            while (!ended) {
                if (HWND box = FindDialog(threadId, 0, "", window)) {
                    PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
                }
                PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
                Sleep(50);
            }
            thread.join();
        }
    }

    // The box the window shows next, or null after 10 s.
    HWND WaitBox() {
        HWND box = nullptr;
        WaitFor([&] { return (box = FindDialog(threadId, 0, "", window)) != nullptr; });
        return box;
    }

    void CloseBox(HWND box) {
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return !IsWindow(box); });
    }

    // Waits until control id of the window has the focus.
    bool FocusOn(int id) {
        return WaitFor([&] { return Focus(threadId) == GetDlgItem(window, id); }, 5000);
    }

    // Tab moves the focus on; Escape then ends the dialog.
    void ExpectTabThenEscapeWork() {
        const HWND before = Focus(threadId);
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(TypeKey(window, VK_TAB));
        EXPECT_TRUE(WaitFor([&] {
            return Focus(threadId) != before && Focus(threadId) != nullptr;
        })) << "Tab did not move the focus";
        ASSERT_TRUE(TypeKey(window, VK_ESCAPE));
        EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(ended); })) << "Escape did not end it";
        thread.join();
        EXPECT_EQ(result, IDCANCEL);
    }

    void Connect() {
        SetItemText(window, IDC_PORT, std::to_string(kSimulatorPort));
        Click(window, IDC_CONNECT);
        ASSERT_TRUE(WaitFor([&] { return Text(window) == kConnected; })) << Text(window);
        module.WaitReceived(kConnectLines);
    }

    CSimulatorProcess module;
    std::thread thread;
    DWORD threadId = 0;
    HWND window = nullptr;
    INT_PTR result = 0;
    volatile bool ended = false;
};

TEST_F(MainWindow, StartsDisconnectedWithTheRememberedPort) {
    CPortSetting setting;
    ASSERT_TRUE(setting.Save(kSimulatorPort));
    OpenWindow();
    EXPECT_EQ(Text(window), "Nimla");
    EXPECT_EQ(ItemText(window, IDC_PORT), std::to_string(kSimulatorPort));
    ExpectConnectedLook(window, false);
    for (int id : kReadingFields) {
        EXPECT_EQ(ItemText(window, id), "") << id;
    }
    EXPECT_EQ(ItemText(window, IDC_PWM_TEXT), "");
}

TEST_F(MainWindow, FirstStartRefusesPortZero) {
    OpenWindow();
    EXPECT_EQ(ItemText(window, IDC_PORT), "0");
    Click(window, IDC_CONNECT);
    const HWND box = WaitBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), "Incorrect Port number");
    EXPECT_EQ(Text(box), "Warning");
    EXPECT_EQ(BoxIcon(box), LoadIconA(nullptr, IDI_WARNING));
    CloseBox(box);
    EXPECT_EQ(Text(window), "Nimla");
    EXPECT_TRUE(Enabled(window, IDC_CONNECT));
}

TEST_F(MainWindow, PortThatIsNotANumberIsReportedAndNothingConnects) {
    CPortSetting setting;
    ASSERT_TRUE(setting.Save(kSimulatorPort));
    OpenWindow();
    for (const char* text : {"", "4x", "COM4"}) {
        SetItemText(window, IDC_PORT, text);
        Click(window, IDC_CONNECT);
        const HWND box = WaitBox();
        ASSERT_NE(box, nullptr) << text;
        EXPECT_EQ(BoxText(box), "Please enter an integer.");
        EXPECT_EQ(Text(box), CWinApp::AppName());
        EXPECT_EQ(BoxIcon(box), LoadIconA(nullptr, IDI_EXCLAMATION));
        CloseBox(box);
        EXPECT_EQ(Text(window), "Nimla") << text;
    }
    // Not on with the number exchanged before: the first lines the module ever gets
    // are those of the one connect that was asked for, and no box came on the way.
    Connect();
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
    EXPECT_EQ(FindDialog(threadId, 0, "", window), nullptr);
}

TEST_F(MainWindow, PortWithBlanksAroundTheNumberConnects) {
    OpenWindow();
    SetItemText(window, IDC_PORT, " \t" + std::to_string(kSimulatorPort) + " ");
    Click(window, IDC_CONNECT);
    EXPECT_TRUE(WaitFor([&] { return Text(window) == kConnected; })) << Text(window);
}

TEST_F(MainWindow, ConnectShowsReadingsAndDisconnectRestores) {
    OpenWindow();
    Connect();
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
    ExpectConnectedLook(window, true);
    EXPECT_TRUE(WaitFor([&] { return ItemText(window, IDC_TEMPERATURE1) == "21.500"; }))
        << ItemText(window, IDC_TEMPERATURE1);
    EXPECT_EQ(ItemText(window, IDC_TEMPERATURE2), "19.750");
    EXPECT_EQ(ItemText(window, IDC_ADC1), "1.250");
    EXPECT_EQ(ItemText(window, IDC_ADC2), "0.000");
    EXPECT_EQ(ItemText(window, IDC_IMPULSES), "0");
    EXPECT_NE(ItemText(window, IDC_TIME), "");

    Click(window, IDC_DISCONNECT);
    EXPECT_TRUE(WaitFor([&] { return Text(window) == " Nimla"; })) << Text(window);
    ExpectConnectedLook(window, false);
    // The fields keep their last texts, greyed.
    EXPECT_EQ(ItemText(window, IDC_TEMPERATURE1), "21.500");
}

TEST_F(MainWindow, RelayButtonsSendTheirLines) {
    OpenWindow();
    Connect();
    std::string expected = kConnectLines;
    for (int i = 0; i < 8; ++i) {
        Click(window, kRelayButtons[i]);
        expected +=
            "$LU,REL," + std::to_string(i / 2 + 1) + "," + (i % 2 == 0 ? "1" : "0") + "\r\n";
        EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    }
}

TEST_F(MainWindow, ReleasingTheSliderSendsTheDuty) {
    OpenWindow();
    Connect();
    Slide(window, IDC_PWM_SLIDER, 40);
    EXPECT_TRUE(WaitFor([&] { return ItemText(window, IDC_PWM_TEXT) == "40%"; }))
        << ItemText(window, IDC_PWM_TEXT);
    const std::string expected = kConnectLines + "$LU,PWM,40\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    // The module's ADC 2 follows its PWM duty.
    EXPECT_TRUE(WaitFor([&] { return ItemText(window, IDC_ADC2) == "1.320"; }))
        << ItemText(window, IDC_ADC2);
}

TEST_F(MainWindow, ModuleInfoBox) {
    OpenWindow();
    Connect();
    WaitFor([&] { return ItemText(window, IDC_TIME) != ""; });
    Click(window, IDC_INFO);
    const HWND box = WaitBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Text(box), "Info");
    EXPECT_EQ(BoxIcon(box), LoadIconA(nullptr, IDI_INFORMATION));
    // A box shows CR LF as a line break; what matters is that the text is the module's.
    const std::string text = BoxText(box);
    EXPECT_NE(text.find("Module: Lu-Sen"), std::string::npos) << Escaped(text);
    EXPECT_NE(text.find("SN: SIM00001"), std::string::npos) << Escaped(text);
    EXPECT_NE(text.find("FW: 1.0"), std::string::npos) << Escaped(text);
    CloseBox(box);
}

TEST_F(MainWindow, IndicatorsFollowTheInputLines) {
    OpenWindow();
    auto shows = [&](const char* states) {
        for (int i = 0; i < 5; ++i) {
            const COLORREF want =
                states[i] == '1' ? CManagerDialog::kOnColour : CManagerDialog::kOffColour;
            if (CentreColour(window, IDC_INPUT1 + i) != want) {
                return false;
            }
        }
        return true;
    };
    // Before any connection every square is grey, from the first paint on.
    EXPECT_TRUE(WaitFor([&] { return shows("00000"); }));
    Connect();
    // Relays 1 and 3 on: the module wires them back to input lines 1 and 3.
    Click(window, IDC_RELAY1_ON);
    Click(window, IDC_RELAY3_ON);
    EXPECT_TRUE(WaitFor([&] { return shows("10100"); }));
    Click(window, IDC_RELAY1_OFF);
    EXPECT_TRUE(WaitFor([&] { return shows("00100"); }));
    // Disconnecting resets the states, and the squares show it at once.
    Click(window, IDC_DISCONNECT);
    EXPECT_TRUE(WaitFor([&] { return shows("00000"); }));
}

// Both templates stand at (0, 0): the main window opens centred on the work area,
// the About box centred over the main window.
TEST_F(MainWindow, DialogsOpenCentred) {
    OpenWindow();
    RECT area{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
    RECT main{};
    GetWindowRect(window, &main);
    EXPECT_NEAR((main.left + main.right) / 2, (area.left + area.right) / 2, 1);
    EXPECT_NEAR((main.top + main.bottom) / 2, (area.top + area.bottom) / 2, 1);

    PostMessageA(window, WM_SYSCOMMAND, IDM_ABOUT, 0);
    const HWND about = WaitBox();
    ASSERT_NE(about, nullptr);
    RECT box{};
    GetWindowRect(about, &box);
    EXPECT_NEAR((box.left + box.right) / 2, (main.left + main.right) / 2, 1);
    EXPECT_NEAR((box.top + box.bottom) / 2, (main.top + main.bottom) / 2, 1);
    CloseBox(about);
}

TEST_F(MainWindow, SystemMenuOpensTheAboutBox) {
    OpenWindow();
    const HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(count - 1), text, sizeof text, MF_BYPOSITION);
    EXPECT_EQ(std::string(text), "&About Nimla...");
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUT));
    EXPECT_NE(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);

    PostMessageA(window, WM_SYSCOMMAND, IDM_ABOUT, 0);
    const HWND about = WaitBox();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Text(about), "About Nimla");
    ASSERT_TRUE(TypeKey(about, VK_ESCAPE));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
    EXPECT_FALSE(ended);
}

// Connect is disabled by the connect: the focus must not go down with it.
TEST_F(MainWindow, KeyboardWorksAfterConnect) {
    OpenWindow();
    EXPECT_TRUE(FocusOn(IDC_PORT));
    Connect();
    EXPECT_TRUE(FocusOn(IDC_DISCONNECT));
    ExpectTabThenEscapeWork();
}

// Enter on the focused Disconnect presses it; the focus then goes back to the port
// field, its text selected, as at start.
TEST_F(MainWindow, KeyboardWorksAfterDisconnect) {
    OpenWindow();
    Connect();
    ASSERT_TRUE(FocusOn(IDC_DISCONNECT));
    ASSERT_TRUE(TypeKey(window, VK_RETURN));
    EXPECT_TRUE(WaitFor([&] { return Text(window) == " Nimla"; })) << Text(window);
    EXPECT_TRUE(FocusOn(IDC_PORT));
    EXPECT_TRUE(AllSelected(GetDlgItem(window, IDC_PORT)));
    ExpectTabThenEscapeWork();
}

// Each box of the connect hands the focus back where it was: Connect after a refusal,
// Disconnect after a connect whose save failed.
TEST_F(MainWindow, KeyboardWorksAfterEachMessageBox) {
    struct {
        const char* name;
        int port;
        bool breakStore;
        const char* text;
        int focusAfter;
    } const cases[] = {
        {"refused number", 0, false, "Incorrect Port number", IDC_CONNECT},
        {"port that does not open", kMissingPort, false, "Can't open port", IDC_CONNECT},
        {"failed save", kSimulatorPort, true, "Can't connect to Regestry", IDC_DISCONNECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.breakStore && !test_platform::BreakPortStore()) {
            ADD_FAILURE() << "the store cannot be made unwritable here";
            continue;
        }
        OpenWindow();
        SetItemText(window, IDC_PORT, std::to_string(c.port));
        Click(window, IDC_CONNECT);
        const HWND box = WaitBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box), c.text);
        // The operator closes the box with Enter, on its focused OK button.
        ASSERT_TRUE(TypeKey(box, VK_RETURN));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
        EXPECT_TRUE(FocusOn(c.focusAfter));
        ExpectTabThenEscapeWork();
        test_platform::RepairPortStore();
    }
}

TEST_F(MainWindow, EnterEndsTheDialogOnlyWithAnIntegerPort) {
    OpenWindow();
    SetItemText(window, IDC_PORT, "x");
    ASSERT_TRUE(WaitFor([&] { return Focus(threadId) == GetDlgItem(window, IDC_PORT); }));
    ASSERT_TRUE(TypeKey(window, VK_RETURN));
    const HWND box = WaitBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), "Please enter an integer.");
    CloseBox(box);
    EXPECT_FALSE(ended);
    // The box hands the focus back to the port field, its text selected for retyping.
    EXPECT_TRUE(WaitFor([&] { return Focus(threadId) == GetDlgItem(window, IDC_PORT); }));
    EXPECT_TRUE(AllSelected(GetDlgItem(window, IDC_PORT)));
    SetItemText(window, IDC_PORT, "12");
    ASSERT_TRUE(TypeKey(window, VK_RETURN));
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(ended); }));
    thread.join();
    EXPECT_EQ(result, IDOK);
}

TEST_F(MainWindow, EscapeEndsTheDialog) {
    OpenWindow();
    ASSERT_TRUE(TypeKey(window, VK_ESCAPE));
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(ended); }));
    thread.join();
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
