#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/module_controller.h"
#include "config/port_setting.h"
#include "record/frame_writer.h"
#include "tests/support/escaped.h"
#include "tests/support/recording_view.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";

// A recording view that also notes what the module had received when the poll
// timer was started.
class CTimerWatchingView : public CRecordingView {
public:
    const CSimulatorProcess* module = nullptr;
    std::string receivedAtTimerStart;

    void StartPollTimer() override {
        CRecordingView::StartPollTimer();
        if (module != nullptr) {
            // Give the first line time to cross; no later line can have been written.
            receivedAtTimerStart = module->WaitReceived("$LU,INF\r\n", 2000);
            test_platform::SleepMs(100);
            receivedAtTimerStart = module->Received();
        }
    }
};

class Controller : public testing::Test {
protected:
    void SetUp() override { test_platform::ClearPortStore(); }
    void TearDown() override {
        test_platform::RepairPortStore();
        test_platform::ClearPortStore();
    }

    void StartModule(const std::vector<std::string>& options = {}) {
        ASSERT_TRUE(module.Start(kSimulatorPort, options));
        view.module = &module;
    }

    // Ticks until `done` holds, for at most about ten seconds.
    template <typename Done>
    void TickUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            controller.Tick();
        }
    }

    CSimulatorProcess module;
    CTimerWatchingView view;
    CPortSetting setting;
    CModuleController controller{setting, view};
};

TEST_F(Controller, RefusesPortNumbersOutsideTheRange) {
    StartModule();
    ASSERT_EQ(setting.Save(5).detail, "");
    for (int number : {0, 101, -1}) {
        view.events.clear();
        controller.Connect(number);
        EXPECT_EQ(view.events,
                  std::vector<std::string>{"message Incorrect Port number | Warning | warning"})
            << "port " << number;
    }
    controller.SetRelay(1, true);
    EXPECT_EQ(setting.Load(), 5);
    // The first bytes the module ever gets are those of the first connect that passed.
    controller.Connect(kSimulatorPort);
    EXPECT_EQ(Escaped(module.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

// The box says why under its own words, as nimla-cli says it for the same port.
TEST_F(Controller, PortThatDoesNotOpenChangesNothing) {
    ASSERT_EQ(setting.Save(5).detail, "");
    controller.Connect(kMissingPort);
    ASSERT_EQ(view.events.size(), 1u);
    const std::string missing = "message Can't open port\n\ncannot open COM" +
                                std::to_string(kMissingPort) + " (" +
                                CSerialPort::DeviceName(kMissingPort) + "): ";
    EXPECT_EQ(view.events[0].rfind(missing, 0), 0u) << view.events[0];
    EXPECT_EQ(view.events[0].substr(view.events[0].size() - 20), " | Warning | warning");
    EXPECT_GT(view.events[0].size(), missing.size() + 20) << "no reason: " << view.events[0];

    StartModule();
    CSerialPort holder;
    ASSERT_EQ(holder.Open(kSimulatorPort, 9600).detail, "");
    view.events.clear();
    controller.Connect(kSimulatorPort);
    EXPECT_EQ(view.events, std::vector<std::string>{"message Can't open port\n\nCOM" +
                                                    std::to_string(kSimulatorPort) +
                                                    " is in use by another program | Warning | "
                                                    "warning"});
    EXPECT_EQ(setting.Load(), 5);
}

TEST_F(Controller, ConnectSendsTheFourLinesAndRemembersThePort) {
    StartModule();
    controller.Connect(kSimulatorPort);
    const std::string caption = "caption COM" + std::to_string(kSimulatorPort) + " :: Connected";
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"look connected", "repaint", caption, "timer start"}));
    EXPECT_EQ(Escaped(module.WaitReceived(kConnectLines)), Escaped(kConnectLines));
    EXPECT_EQ(Escaped(view.receivedAtTimerStart), Escaped("$LU,INF\r\n"));
    EXPECT_EQ(setting.Load(), kSimulatorPort);
}

TEST_F(Controller, FailedSaveStillConnects) {
    if (!test_platform::BreakPortStore()) {
        GTEST_SKIP() << "this platform cannot make the store unwritable";
    }
    StartModule();
    controller.Connect(kSimulatorPort);
    const std::string caption = "caption COM" + std::to_string(kSimulatorPort) + " :: Connected";
    EXPECT_EQ(view.events, (std::vector<std::string>{"look connected", "repaint",
                                                     "message Can't connect to Regestry |  | error",
                                                     caption, "timer start"}));
    EXPECT_EQ(Escaped(module.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

TEST_F(Controller, TicksShowTheModulesFrames) {
    StartModule({"--period-ms", "200", "--firmware", "3.1", "--serial", "SN-77"});
    controller.Connect(kSimulatorPort);
    TickUntil([&] { return view.frames.size() >= 3; });
    ASSERT_GE(view.frames.size(), 3u);
    // The first frame shown is the empty one before the module's first TIME line.
    const CTelemetryRecord& frame = view.frames[1];
    EXPECT_FLOAT_EQ(frame.temperature[0], 21.5f);
    EXPECT_FLOAT_EQ(frame.temperature[1], 19.75f);
    EXPECT_FLOAT_EQ(frame.adc[0], 1.25f);
    EXPECT_FLOAT_EQ(frame.adc[1], 0.0f);
    EXPECT_EQ(frame.impulses, 0);
    EXPECT_EQ(controller.Identity().InfoText(), "Module: Lu-Sen\r\nSN: SN-77\r\nFW: 3.1\r\n");
    EXPECT_EQ(view.Count("message"), 0u);
}

TEST_F(Controller, RelaysAndPwmReachTheModule) {
    StartModule({"--period-ms", "200"});
    controller.SetRelay(1, true);
    controller.SetPwm(50);
    controller.Connect(kSimulatorPort);
    module.WaitReceived(kConnectLines);
    controller.SetRelay(1, true);
    controller.SetRelay(2, false);
    controller.SetPwm(40);
    const std::string expected = kConnectLines + "$LU,REL,1,1\r\n$LU,REL,2,0\r\n$LU,PWM,40\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
    // The module wires its relays back to its inputs and its PWM to ADC 2.
    TickUntil([&] { return !view.frames.empty() && view.frames.back().adc[1] > 1.0f; });
    EXPECT_EQ(controller.Record().inputs[0], 1);
    EXPECT_FLOAT_EQ(view.frames.back().adc[1], 1.32f);
    EXPECT_GE(view.Count("repaint"), 2u);
}

TEST_F(Controller, DisconnectClosesAndResets) {
    StartModule({"--period-ms", "200"});
    controller.Connect(kSimulatorPort);
    controller.SetRelay(3, true);
    TickUntil([&] { return controller.Record().inputs[2] == 1 && controller.Identity().matched; });
    ASSERT_EQ(controller.Record().inputs[2], 1);
    view.events.clear();
    controller.Disconnect();
    EXPECT_EQ(view.events, (std::vector<std::string>{"timer stop", "repaint", "caption  Nimla",
                                                     "look disconnected"}));
    EXPECT_EQ(controller.Identity().InfoText(), "Module: Unknown\r\nSN: ??\r\nFW: ??\r\n");
    EXPECT_EQ(controller.Record().inputs[2], 0);
    const std::string before = module.Received();
    controller.SetRelay(4, true);
    controller.Tick();
    // Nothing went out while disconnected: what the module gets next is the next
    // connect's lines, right after what it had.
    controller.Connect(kSimulatorPort);
    EXPECT_EQ(Escaped(module.WaitReceived(before + kConnectLines)),
              Escaped(before + kConnectLines));
}

// A tick takes all that is waiting, not one chunk of it.
TEST_F(Controller, TickDrainsWhatThePortHolds) {
    StartModule({"--full-rate"});
    controller.Connect(kSimulatorPort);
    module.WaitReceived(kConnectLines);
    test_platform::SleepMs(2500);  // some 2400 bytes, nine chunks
    controller.Tick();
    EXPECT_GE(view.frames.size(), 15u);
    // Frames come in order, none lost: the module numbers them in IMPL.
    for (std::size_t i = 2; i < view.frames.size(); ++i) {
        EXPECT_EQ(view.frames[i].impulses, view.frames[i - 1].impulses + 1) << "frame " << i;
    }
}

// A port that never runs dry must not hold the window inside one tick: a tick takes
// at most 16 chunks of 256 bytes and leaves the rest for the next.
TEST_F(Controller, TickOnAFloodingPortStopsAfterItsChunks) {
    StartModule({"--flood"});
    controller.Connect(kSimulatorPort);
    // The terminal fills far beyond what one tick may take.
    TickUntil([&] { return view.frames.size() >= 2; });
    test_platform::SleepMs(500);
    const std::size_t before = view.frames.size();
    controller.Tick();
    const std::size_t shown = view.frames.size() - before;
    // A flood frame is 88 to 110 bytes: 16 chunks of 256 bytes hold 37 to 47 of them.
    constexpr std::size_t kMostBytes = 16 * 256;
    EXPECT_LE(shown, kMostBytes / 88 + 1);
    EXPECT_GE(shown, kMostBytes / 110 - 1);
}

// The same limit counted in bytes: on a port that stays full nearly every chunk is
// whole (a terminal may cut one short where its buffer wraps), so a poll reads more
// than 15 chunks' worth and at most 16.
TEST_F(Controller, PollOnAFloodingPortReadsSixteenWholeChunks) {
    StartModule({"--flood"});
    CModuleLink link;
    ASSERT_EQ(link.Open(kSimulatorPort).detail, "");
    link.Connect();
    ASSERT_TRUE(test_platform::WaitFor([&] { return link.Poll() > 0; }));
    for (int poll = 0; poll < 3; ++poll) {
        link.Skip();
        test_platform::SleepMs(500);
        const int read = link.Poll();
        EXPECT_GT(read, 15 * 256) << "poll " << poll;
        EXPECT_LE(read, 16 * 256) << "poll " << poll;
    }
}

// A turn whose bytes were not all handed out keeps them ahead of the next turn's: the
// frames of two polls come out whole and in order, none lost between them.
TEST_F(Controller, BytesNotHandedOutStayForTheNextTurn) {
    StartModule({"--full-rate"});
    CModuleLink link;
    ASSERT_EQ(link.Open(kSimulatorPort).detail, "");
    link.Connect();
    // Past the empty frame before the module's first TIME line and its frame 0.
    ASSERT_TRUE(test_platform::WaitFor([&] {
        link.Poll();
        bool numbered = false;
        for (EReceived news = link.Next(); news != EReceived::Nothing; news = link.Next()) {
            numbered = numbered || (news == EReceived::Frame && link.Frame().impulses > 0);
        }
        return numbered;
    }));
    int read = 0;
    for (int poll = 0; poll < 2; ++poll) {
        test_platform::SleepMs(400);
        read += link.Poll();
    }
    std::vector<long> numbers;
    for (EReceived news = link.Next(); news != EReceived::Nothing; news = link.Next()) {
        if (news == EReceived::Frame) {
            numbers.push_back(link.Frame().impulses);
        }
    }
    // 800 ms at the line rate is about 700 bytes: seven frames or so.
    ASSERT_GT(read, 400);
    ASSERT_GE(numbers.size(), 4u);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "frame " << i;
    }
}

// Noise, a bad channel, an over-long line and a half line before the frames: all
// dropped without harm, and the frames after them are shown whole.
TEST_F(Controller, MalformedLinesAreIgnored) {
    const std::string capture = test_platform::MakeTempFolder() + "/capture.bin";
    const std::string junk = std::string("\x00\xff\x7f garbage\r\n#TMP,9,1\r\n#RD,ALL,1x\r\n") +
                             std::string(700, 'x') + "\r\n#INF,Lu-Sen\r\n#TIME,5";
    ASSERT_TRUE(test_platform::WriteAll(capture, junk));
    StartModule({"--period-ms", "200", "--replay", capture});
    controller.Connect(kSimulatorPort);
    TickUntil([&] { return view.frames.size() >= 3; });
    ASSERT_GE(view.frames.size(), 3u);
    EXPECT_FLOAT_EQ(view.frames.back().temperature[0], 21.5f);
    EXPECT_EQ(view.frames.back().inputs[0], 0);
    EXPECT_EQ(view.Count("message"), 0u);
    test_platform::Run("/bin/rm", {"-f", capture});
}

// A module that stops talking leaves the last frame shown; ticks go on, bounded.
TEST_F(Controller, SilentModuleShowsNoMoreFrames) {
    StartModule({"--period-ms", "200", "--silent-after", "3"});
    controller.Connect(kSimulatorPort);
    TickUntil([&] { return view.frames.size() >= 3; });
    ASSERT_EQ(view.frames.size(), 3u);  // the empty one and the first two of three
    for (int i = 0; i < 4; ++i) {
        controller.Tick();
    }
    EXPECT_EQ(view.frames.size(), 3u);
    EXPECT_EQ(view.Count("message"), 0u);
    controller.SetRelay(2, true);
    EXPECT_NE(module.WaitReceived("$LU,REL,2,1\r\n").find("$LU,REL,2,1\r\n"), std::string::npos);
}

TEST_F(Controller, ModuleVanishingGivesNoMessageAndNoHang) {
    StartModule({"--period-ms", "200", "--vanish-after", "2"});
    controller.Connect(kSimulatorPort);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        controller.Tick();
    }
    // Eight ticks of at most half a second each, with room to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(view.Count("message"), 0u);
    controller.SetPwm(10);  // lost, without harm
    controller.Disconnect();
    EXPECT_EQ(view.events.back(), "look disconnected");
}

}  // namespace

namespace {

// A recording on a connected controller: the file's rows are the frames the view was
// shown while it ran, in nimla-cli log's CSV, and the caption names the file.
class ControllerRecording : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        folder = test_platform::MakeTempFolder();
        StartModule({"--period-ms", "100"});
        controller.Connect(kSimulatorPort);
    }

    std::string PathOf(const std::string& name) const {
        return test_platform::ProgramPath(folder + "/" + name);
    }
    std::string Contents(const std::string& name) const {
        return test_platform::ReadAll(folder + "/" + name);
    }

    // A row as nimla-cli log writes it for that frame, without its host_time.
    static std::string Row(const CTelemetryRecord& frame) {
        const std::string row = CFrameWriter::CsvRow(frame, 0);
        return row.substr(row.find(','));
    }
    // The file's rows below its header, without their host_time.
    static std::vector<std::string> Rows(const std::string& text) {
        std::vector<std::string> rows;
        std::size_t at = text.find('\n') + 1;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? end : end + 1 - at);
            rows.push_back(line.substr(line.find(',')));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return rows;
    }
    std::vector<std::string> RowsOfFrames(std::size_t from, std::size_t to) const {
        std::vector<std::string> rows;
        for (std::size_t i = from; i < to; ++i) {
            rows.push_back(Row(view.frames[i]));
        }
        return rows;
    }
    void TickUntilFrames(std::size_t count) {
        TickUntil([&] { return view.frames.size() >= count; });
        ASSERT_GE(view.frames.size(), count);
    }

    std::string folder;
    const std::string connected = "caption COM" + std::to_string(kSimulatorPort) + " :: Connected";
};

TEST_F(ControllerRecording, EveryFrameShownWhileRecordingIsARow) {
    TickUntilFrames(2);
    view.events.clear();
    ASSERT_TRUE(controller.StartRecording(PathOf("run.csv")));
    EXPECT_TRUE(controller.Recording());
    EXPECT_EQ(view.events, std::vector<std::string>{connected + " :: recording run.csv"});
    const std::size_t first = view.frames.size();
    TickUntilFrames(first + 4);
    const std::size_t last = view.frames.size();
    view.events.clear();
    controller.StopRecording();
    EXPECT_EQ(view.events, std::vector<std::string>{connected});
    EXPECT_FALSE(controller.Recording());

    const std::string text = Contents("run.csv");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), CFrameWriter::CsvHeader());
    EXPECT_EQ(Rows(text), RowsOfFrames(first, last));
    // Stopped means closed: later frames are not written.
    TickUntilFrames(last + 2);
    EXPECT_EQ(Contents("run.csv"), text);
}

// Right after the connect the first frame may lack its start, as in nimla-cli log.
TEST_F(ControllerRecording, StartedBeforeTheFirstFrameLeavesThatFrameOut) {
    ASSERT_TRUE(view.frames.empty());
    ASSERT_TRUE(controller.StartRecording(PathOf("early.csv")));
    TickUntilFrames(4);
    controller.StopRecording();
    EXPECT_EQ(Rows(Contents("early.csv")), RowsOfFrames(1, view.frames.size()));
}

// An existing file is never overwritten: a Nimla log gets rows under its header,
// anything else is refused and left as it was, and the connection goes on.
TEST_F(ControllerRecording, ExistingFilesAreAppendedToOrRefused) {
    const std::string row = "2026-12-16T10:20:30.000Z,7,21.500,19.750,1.250,0.000,3,0,0,0,0,0\n";
    const struct {
        const char* name;
        std::string before;
        bool accepted;
    } cases[] = {
        {"empty", "", true},
        {"nimla log", CFrameWriter::CsvHeader() + row, true},
        {"notes", "my notes\n", false},
        {"header of another program", "time,temp\n1,2\n", false},
        // Starts as ours does: the whole header must match, not its first names.
        {"our header's start, then another's", "host_time,module_time,speed,heading\n1,2,3,4\n",
         false},
        {"our header and a column more",
         CFrameWriter::CsvHeader().substr(0, CFrameWriter::CsvHeader().size() - 1) + ",note\n",
         false},
    };
    TickUntilFrames(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".csv";
        ASSERT_TRUE(test_platform::WriteAll(folder + "/" + name, c.before));
        view.events.clear();
        EXPECT_EQ(controller.StartRecording(PathOf(name)), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(view.events,
                      std::vector<std::string>{"message " + PathOf(name) +
                                               " does not start with the header of a Nimla log; "
                                               "left as it is | Record readings | warning"});
            const std::size_t shown = view.frames.size();
            TickUntilFrames(shown + 1);
            EXPECT_EQ(Contents(name), c.before);
            EXPECT_TRUE(controller.Connected());
            continue;
        }
        const std::size_t first = view.frames.size();
        TickUntilFrames(first + 2);
        const std::size_t last = view.frames.size();
        controller.StopRecording();
        const std::string text = Contents(name);
        const std::string head = c.before.empty() ? CFrameWriter::CsvHeader() : c.before;
        ASSERT_EQ(text.substr(0, head.size()), head);
        EXPECT_EQ(Rows(CFrameWriter::CsvHeader() + text.substr(head.size())),
                  RowsOfFrames(first, last));
    }
}

TEST_F(ControllerRecording, DisconnectEndsIt) {
    TickUntilFrames(1);
    ASSERT_TRUE(controller.StartRecording(PathOf("run.csv")));
    TickUntilFrames(3);
    view.events.clear();
    controller.Disconnect();
    EXPECT_FALSE(controller.Recording());
    EXPECT_EQ(view.events, (std::vector<std::string>{connected, "timer stop", "repaint",
                                                     "caption  Nimla", "look disconnected"}));
    const std::string text = Contents("run.csv");
    // A new connect does not take the old recording up again.
    controller.Connect(kSimulatorPort);
    TickUntilFrames(view.frames.size() + 2);
    EXPECT_EQ(Contents("run.csv"), text);
    EXPECT_FALSE(controller.Recording());
}

// A write that fails (here: past the process's file size limit, as on a full disk)
// ends the recording with a message after the tick; the file keeps whole rows only,
// and the connection goes on.
TEST_F(ControllerRecording, FailingWriteEndsItAndKeepsTheConnection) {
    TickUntilFrames(1);
    ASSERT_TRUE(controller.StartRecording(PathOf("full.csv")));
    // Room for two rows and a part of a third.
    const long long limit = static_cast<long long>(CFrameWriter::CsvHeader().size()) + 2 * 64 +
                            2 * static_cast<long long>(Row(view.frames[0]).size());
    if (!test_platform::LimitFileSize(limit)) {
        controller.StopRecording();
        GTEST_SKIP() << "the window tests show this under Wine";
    }
    TickUntil([&] { return !controller.Recording(); });
    test_platform::AllowAnyFileSize();
    EXPECT_FALSE(controller.Recording());
    ASSERT_EQ(view.Count("message"), 1u);
    EXPECT_EQ(view.events[view.events.size() - 1],
              "message Recording stopped: cannot write " + PathOf("full.csv") +
                  ": File too large | Record readings | error");
    EXPECT_EQ(view.events[view.events.size() - 2], connected);

    const std::string text = Contents("full.csv");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(Rows(text).size(), 1u);
    // The connection goes on: frames still come.
    const std::size_t shown = view.frames.size();
    TickUntilFrames(shown + 1);
    EXPECT_TRUE(controller.Connected());
}

}  // namespace
