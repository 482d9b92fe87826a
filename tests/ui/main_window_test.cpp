#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/port_setting.h"
#include "protocol/reading_field.h"
#include "record/frame_writer.h"
#include "res/resource.h"
#include "tools/dialog_driver.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"
#include "ui/manager_dialog.h"
#include "ui/framework/win_app.h"
#include "ui/record_folder.h"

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
    ASSERT_EQ(setting.Save(kSimulatorPort).detail, "");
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
    ASSERT_EQ(setting.Save(kSimulatorPort).detail, "");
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

// The slider as the frames find it while the operator holds it: a frame (one a
// second, here every 300 ms) must not move the thumb back to the last duty sent.
TEST_F(MainWindow, SliderHeldByTheMouseStaysWhereItIsThroughFrames) {
    OpenWindow();
    Connect();
    const HWND slider = GetDlgItem(window, IDC_PWM_SLIDER);
    // The thumb dragged to 55, the button not let go yet.
    SendMessageA(slider, TBM_SETPOS, TRUE, 55);
    for (int frame = 0; frame < 2; ++frame) {
        const std::string time = ItemText(window, IDC_TIME);
        ASSERT_TRUE(WaitFor([&] { return ItemText(window, IDC_TIME) != time; })) << frame;
    }
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 55);
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
    Slide(window, IDC_PWM_SLIDER, 55);
    const std::string expected = kConnectLines + "$LU,PWM,55\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    EXPECT_TRUE(WaitFor([&] { return ItemText(window, IDC_PWM_TEXT) == "55%"; }))
        << ItemText(window, IDC_PWM_TEXT);
}

// With the keyboard alone: a key held on the focused slider moves it, frames come and
// go, and the duty is sent when the key is let go; an arrow typed sends its own.
TEST_F(MainWindow, KeysOnTheSliderSendTheDutyWhenReleased) {
    OpenWindow();
    Connect();
    const HWND slider = GetDlgItem(window, IDC_PWM_SLIDER);
    for (int tab = 0; tab < 20 && Focus(threadId) != slider; ++tab) {
        const HWND before = Focus(threadId);
        ASSERT_TRUE(TypeKey(window, VK_TAB));
        WaitFor([&] { return Focus(threadId) != before; }, 2000);
    }
    ASSERT_EQ(Focus(threadId), slider) << "Tab never reached the slider";

    ASSERT_TRUE(PressKey(window, VK_NEXT));
    ASSERT_TRUE(WaitFor([&] { return SendMessageA(slider, TBM_GETPOS, 0, 0) > 0; }));
    const int held = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
    for (int frame = 0; frame < 2; ++frame) {
        const std::string time = ItemText(window, IDC_TIME);
        ASSERT_TRUE(WaitFor([&] { return ItemText(window, IDC_TIME) != time; })) << frame;
    }
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), held);
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));

    ASSERT_TRUE(ReleaseKey(window, VK_NEXT));
    std::string expected = kConnectLines + "$LU,PWM," + std::to_string(held) + "\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    EXPECT_TRUE(WaitFor([&] {
        return ItemText(window, IDC_PWM_TEXT) == std::to_string(held) + "%";
    })) << ItemText(window, IDC_PWM_TEXT);

    ASSERT_TRUE(TypeKey(window, VK_LEFT));
    expected += "$LU,PWM," + std::to_string(held - 1) + "\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    EXPECT_TRUE(WaitFor([&] {
        return ItemText(window, IDC_PWM_TEXT) == std::to_string(held - 1) + "%";
    })) << ItemText(window, IDC_PWM_TEXT);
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
    ASSERT_GE(count, 3);
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(count - 2), text, sizeof text, MF_BYPOSITION);
    EXPECT_EQ(std::string(text), "&About Nimla...");
    EXPECT_EQ(GetMenuItemID(menu, count - 2), static_cast<UINT>(IDM_ABOUT));
    EXPECT_NE(GetMenuState(menu, static_cast<UINT>(count - 3), MF_BYPOSITION) & MF_SEPARATOR, 0u);
    // The record item comes under it.
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_RECORD));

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
        // The box that refuses a port says why under its own words.
        EXPECT_EQ(BoxText(box).rfind(c.text, 0), 0u) << BoxText(box);
        EXPECT_EQ(BoxText(box) == c.text, c.port != kMissingPort) << BoxText(box);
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

namespace {

std::string WindowsPath(const std::string& unixPath) {
    std::string path = test_platform::ProgramPath(unixPath);
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// The window recording a module that streams at the full line rate, so that each
// tick handles many frames: the impulse counter then counts the frames, and a row
// missing or out of order shows as a step other than one.
class MainWindowRecording : public MainWindow {
protected:
    void SetUp() override {
        test_platform::ClearPortStore();
        folder = test_platform::MakeTempFolder();
        // Where the operator recorded last time: the Save As dialog opens there.
        ASSERT_EQ(CRecordFolder::SaveFolderOf(WindowsPath(folder + "/earlier.csv")).detail, "");
        ASSERT_TRUE(module.Start(kSimulatorPort, {"--full-rate", "--button-period", "0"}));
    }

    std::string RecordItemText() const {
        char text[128] = {};
        GetMenuStringA(GetSystemMenu(window, FALSE), IDM_RECORD, text, sizeof text, MF_BYCOMMAND);
        return text;
    }
    bool RecordItemGrayed() const {
        return (GetMenuState(GetSystemMenu(window, FALSE), IDM_RECORD, MF_BYCOMMAND) & MF_GRAYED) !=
               0;
    }

    // Alt+Space opens the system menu; the record item is its last, one up from the
    // first; Enter chooses it. Each key waits for what the one before did: an arrow
    // that comes before the menu has dropped down would open it on its first item.
    void ChooseRecordItem() {
        ASSERT_TRUE(TypeAltKey(window, VK_SPACE));
        ASSERT_TRUE(WaitFor([&] { return MenuShown(threadId); })) << "no system menu";
        ASSERT_TRUE(TypeKey(window, VK_UP));
        ASSERT_TRUE(WaitFor([&] {
            return (GetMenuState(GetSystemMenu(window, FALSE), IDM_RECORD, MF_BYCOMMAND) &
                    MF_HILITE) != 0;
        })) << "the record item is not selected";
        ASSERT_TRUE(TypeKey(window, VK_RETURN));
        ASSERT_TRUE(WaitFor([&] { return !InMenu(threadId); }));
    }

    // The Save As dialog the record item opens, or null.
    HWND OpenSaveAs() {
        ChooseRecordItem();
        HWND saveAs = nullptr;
        WaitFor([&] { return (saveAs = FindDialog(threadId, 0, "Save As", window)) != nullptr; });
        // Its file name field takes the keys.
        WaitFor([&] {
            return saveAs != nullptr && Focus(threadId) != nullptr &&
                   GetAncestor(Focus(threadId), GA_ROOT) == saveAs;
        });
        return saveAs;
    }

    // Starts a recording under the name the dialog offers; returns that name.
    std::string RecordUnderTheOfferedName() {
        const HWND saveAs = OpenSaveAs();
        EXPECT_NE(saveAs, nullptr);
        const std::string name = Text(Focus(threadId));
        EXPECT_TRUE(TypeKey(saveAs, VK_RETURN));
        EXPECT_TRUE(WaitFor([&] { return Text(window) == kConnected + " :: recording " + name; }))
            << Text(window);
        return name;
    }

    // The file's rows, each split into its fields, after the header.
    std::vector<std::vector<std::string>> Rows(const std::string& name) const {
        std::vector<std::vector<std::string>> rows;
        const std::vector<std::string> lines =
            Split(test_platform::ReadAll(folder + "/" + name), '\n');
        for (std::size_t i = 1; i < lines.size(); ++i) {
            rows.push_back(Split(lines[i], ','));
        }
        return rows;
    }

    // Waits for the time field to change: the window still reads the module.
    bool ReadingsGoOn() {
        const std::string before = ItemText(window, IDC_TIME);
        return WaitFor([&] { return ItemText(window, IDC_TIME) != before; });
    }

    std::string folder;
};

TEST_F(MainWindowRecording, RecordsEveryFrameThroughTheSaveAsDialog) {
    OpenWindow();
    EXPECT_EQ(RecordItemText(), "Record readings to CSV...");
    EXPECT_TRUE(RecordItemGrayed());
    Connect();
    EXPECT_FALSE(RecordItemGrayed());

    const std::string name = RecordUnderTheOfferedName();
    EXPECT_TRUE(std::regex_match(name, std::regex("nimla-COM" + std::to_string(kSimulatorPort) +
                                                  "-20[0-9]{6}-[0-9]{6}\\.csv")))
        << name;
    EXPECT_EQ(RecordItemText(), "Stop recording");
    ASSERT_TRUE(WaitFor([&] { return Rows(name).size() >= 100; }));
    ChooseRecordItem();
    EXPECT_TRUE(WaitFor([&] { return Text(window) == kConnected; })) << Text(window);
    EXPECT_EQ(RecordItemText(), "Record readings to CSV...");

    const std::string text = test_platform::ReadAll(folder + "/" + name);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), CFrameWriter::CsvHeader());
    ASSERT_EQ(text.back(), '\n');
    const auto rows = Rows(name);
    const std::size_t impulses = 1 + static_cast<std::size_t>(CReadingField::Named("impulses") -
                                                              CReadingField::All().data());
    const std::regex isoTime("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 2));
        ASSERT_EQ(rows[i].size(), CReadingField::All().size() + 1);
        EXPECT_TRUE(std::regex_match(rows[i][0], isoTime)) << rows[i][0];
        if (i > 0) {
            EXPECT_EQ(std::stol(rows[i][impulses]), std::stol(rows[i - 1][impulses]) + 1);
        }
    }
    // Stopped: the file no longer grows while the readings go on.
    EXPECT_TRUE(ReadingsGoOn());
    EXPECT_EQ(test_platform::ReadAll(folder + "/" + name), text);
}

TEST_F(MainWindowRecording, DisconnectEndsTheRecording) {
    OpenWindow();
    Connect();
    const std::string name = RecordUnderTheOfferedName();
    ASSERT_TRUE(WaitFor([&] { return Rows(name).size() >= 10; }));
    Click(window, IDC_DISCONNECT);
    ASSERT_TRUE(WaitFor([&] { return Text(window) == " Nimla"; })) << Text(window);
    EXPECT_TRUE(RecordItemGrayed());
    EXPECT_EQ(RecordItemText(), "Record readings to CSV...");
    const std::string text = test_platform::ReadAll(folder + "/" + name);
    // Connected again, the readings go on and the old file stays as it was.
    Connect();
    EXPECT_TRUE(ReadingsGoOn());
    EXPECT_EQ(test_platform::ReadAll(folder + "/" + name), text);
}

// Closing the window closes the file: it can then be opened with no sharing at all.
TEST_F(MainWindowRecording, ClosingTheWindowEndsTheRecording) {
    OpenWindow();
    Connect();
    const std::string name = RecordUnderTheOfferedName();
    ASSERT_TRUE(WaitFor([&] { return Rows(name).size() >= 10; }));
    const std::string path = WindowsPath(folder + "/" + name);
    const auto openAlone = [&] {
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        CloseHandle(file);
        return true;
    };
    EXPECT_FALSE(openAlone()) << "the recording does not hold its file";
    ASSERT_TRUE(TypeKey(window, VK_ESCAPE));
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(ended); }));
    EXPECT_TRUE(WaitFor(openAlone)) << "the file is still open";
    const std::string text = test_platform::ReadAll(folder + "/" + name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

// A file that is not a Nimla log is refused with a box, left as it was, and the
// window stays connected; the folder chosen is remembered all the same.
TEST_F(MainWindowRecording, RefusedFileGetsABoxAndTheConnectionStays) {
    const std::string other = test_platform::MakeTempFolder();
    ASSERT_TRUE(test_platform::WriteAll(other + "/notes.csv", "my notes\n"));
    OpenWindow();
    Connect();
    const HWND saveAs = OpenSaveAs();
    ASSERT_NE(saveAs, nullptr);
    // The offered name is selected: typing replaces it.
    ASSERT_TRUE(AllSelected(Focus(threadId)));
    const std::string path = WindowsPath(other + "/notes.csv");
    ASSERT_TRUE(TypeText(saveAs, path));
    ASSERT_TRUE(WaitFor([&] { return Text(Focus(threadId)) == path; })) << Text(Focus(threadId));
    ASSERT_TRUE(TypeKey(saveAs, VK_RETURN));
    HWND box = nullptr;
    ASSERT_TRUE(
        WaitFor([&] { return (box = FindDialog(threadId, 0, "Record readings", window)); }));
    EXPECT_EQ(BoxText(box), path + " does not start with the header of a Nimla log; left as it is");
    ASSERT_TRUE(TypeKey(box, VK_RETURN));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
    EXPECT_EQ(Text(window), kConnected);
    EXPECT_EQ(RecordItemText(), "Record readings to CSV...");
    EXPECT_EQ(CRecordFolder::Load(), WindowsPath(other));
    EXPECT_TRUE(ReadingsGoOn());
    EXPECT_EQ(test_platform::ReadAll(other + "/notes.csv"), "my notes\n");
}

// Run by the test command with a file size limit of 512 bytes on the test process,
// which then fails the recording's writes as a full disk does.
TEST_F(MainWindowRecording, FullDiskStopsTheRecordingWithABox) {
    if (std::getenv("NIMLA_FILE_SIZE_LIMIT") == nullptr) {
        GTEST_SKIP() << "needs the file size limit of the test command";
    }
    OpenWindow();
    Connect();
    const std::string name = RecordUnderTheOfferedName();
    HWND box = nullptr;
    ASSERT_TRUE(
        WaitFor([&] { return (box = FindDialog(threadId, 0, "Record readings", window)); }));
    const std::string text = BoxText(box);
    const std::string start =
        "Recording stopped: cannot write " + WindowsPath(folder + "/" + name) + ": ";
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    EXPECT_GT(text.size(), start.size()) << "no reason given";
    ASSERT_TRUE(TypeKey(box, VK_RETURN));
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
    EXPECT_EQ(Text(window), kConnected);
    EXPECT_EQ(RecordItemText(), "Record readings to CSV...");
    const std::string written = test_platform::ReadAll(folder + "/" + name);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    EXPECT_TRUE(ReadingsGoOn());
}

}  // namespace
