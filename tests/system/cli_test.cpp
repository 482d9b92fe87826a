#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "config/port_setting.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

using Args = std::vector<std::string>;
using test_platform::CRunResult;

const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";
const std::string kHeader =
    "host_time,module_time,temp1,temp2,adc1,adc2,impulses,in1,in2,in3,in4,in5\n";
const std::string kPort = std::to_string(kSimulatorPort);

CRunResult Cli(const Args& arguments, int timeoutMs = 30000) {
    return test_platform::RunCapturing(NIMLA_CLI, arguments, timeoutMs);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What a console program printed, in lines; a Windows one ends them with CR LF.
std::vector<std::string> TextLines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return Lines(text);
}

// A CSV row as `log` writes it; the readings checked by the caller.
const std::regex kRow(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,-?\d+(,-?\d+\.\d{3}){4},-?\d+(,[01]){5})");

// Every line whole: the header, then rows each ended by its LF.
void ExpectWholeRows(const std::string& csv) {
    ASSERT_EQ(csv.rfind(kHeader, 0), 0u) << Escaped(csv);
    ASSERT_TRUE(csv.empty() || csv.back() == '\n') << Escaped(csv);
    const auto lines = Lines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], kRow)) << "row " << i << ": " << lines[i];
    }
}

class CliWithModule : public testing::Test {
protected:
    void SetUp() override { folder = test_platform::MakeTempFolder(); }
    void TearDown() override { test_platform::Run("/bin/rm", {"-rf", folder}); }

    void StartModule(const Args& options = {"--period-ms", "200"}) {
        ASSERT_TRUE(module.Start(kSimulatorPort, options));
    }
    // A file of the test's folder: its Unix path, and the one the program is given.
    std::string File(const std::string& name) const { return folder + "/" + name; }
    std::string Given(const std::string& name) const {
        return test_platform::ProgramPath(File(name));
    }

    std::string folder;
    CSimulatorProcess module;
};

struct UsageCase {
    const char* name;
    Args arguments;
};

TEST_F(CliWithModule, UsageErrorsExitTwoAndSendNothing) {
    StartModule();
    const UsageCase cases[] = {
        {"relay_zero", {"--port", kPort, "relay", "0", "on"}},
        {"relay_five", {"--port", kPort, "relay", "5", "on"}},
        {"relay_text", {"--port", kPort, "relay", "x", "off"}},
        {"relay_state", {"--port", kPort, "relay", "1", "maybe"}},
        {"pwm_101", {"--port", kPort, "pwm", "101"}},
        {"pwm_negative", {"--port", kPort, "pwm", "-1"}},
        {"pwm_fraction", {"--port", kPort, "pwm", "5.5"}},
        {"pwm_empty", {"--port", kPort, "pwm", ""}},
        {"bad_port", {"--port", "COM0", "info"}},
        {"unknown_command", {"--port", kPort, "blink"}},
        {"bad_frames", {"--port", kPort, "watch", "--frames", "x"}},
        {"nothing_remembered", {"relay", "1", "on"}},
    };
    for (const auto& c : cases) {
        const CRunResult r = Cli(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_EQ(r.err.rfind("nimla-cli: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << c.name << ": " << r.err;
    }
    // None of them sent a byte: the first line the module ever gets is this one.
    EXPECT_EQ(Cli({"--port", kPort, "relay", "1", "on"}).exitCode, 0);
    EXPECT_EQ(Escaped(module.WaitReceived("$LU,REL,1,1\r\n")), Escaped("$LU,REL,1,1\r\n"));
}

TEST_F(CliWithModule, RelayAndPwmSendTheWindowsLinesAndNothingElse) {
    StartModule();
    EXPECT_EQ(Cli({"--port", "COM" + kPort, "relay", "3", "on"}).exitCode, 0);
    EXPECT_EQ(Cli({"--port", "com" + kPort, "relay", "2", "0"}).exitCode, 0);
    EXPECT_EQ(Cli({"--port", kPort, "pwm", "42"}).exitCode, 0);
    EXPECT_EQ(Cli({"--port", kPort, "pwm", "0"}).exitCode, 0);
    const std::string expected = "$LU,REL,3,1\r\n$LU,REL,2,0\r\n$LU,PWM,42\r\n$LU,PWM,0\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

TEST_F(CliWithModule, InfoPrintsTheInfoBoxLines) {
    StartModule({"--firmware", "2.5", "--serial", "SN-9"});
    const CRunResult r = Cli({"--port", kPort, "info"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TextLines(r.out),
              (std::vector<std::string>{"Module: Lu-Sen", "SN: SN-9", "FW: 2.5"}));
    EXPECT_EQ(module.Received().rfind("$LU,INF\r\n", 0), 0u);
}

TEST_F(CliWithModule, InfoWithoutAnAnswerFails) {
    StartModule({"--silent"});
    const CRunResult r = Cli({"--port", kPort, "info", "--seconds", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("nimla-cli: no answer from the module on COM" + kPort), std::string::npos)
        << r.err;
    // Asked once a second: two or three requests in two seconds.
    const std::string received = module.Received();
    EXPECT_GE(received.size(), 2 * 9u) << Escaped(received);
    EXPECT_LE(received.size(), 3 * 9u) << Escaped(received);
}

// Without --port the CLI takes the port the window remembers, and leaves it as it is.
TEST_F(CliWithModule, RemembersNothingButUsesTheWindowsPort) {
    StartModule();
    CPortSetting setting;
    ASSERT_EQ(setting.Save(kSimulatorPort).detail, "");
    EXPECT_EQ(Cli({"relay", "4", "on"}).exitCode, 0);
    EXPECT_EQ(Escaped(module.WaitReceived("$LU,REL,4,1\r\n")), Escaped("$LU,REL,4,1\r\n"));
    EXPECT_EQ(Cli({"--port", std::to_string(kMissingPort), "relay", "1", "on"}).exitCode, 1);
    EXPECT_EQ(setting.Load(), kSimulatorPort);
    test_platform::ClearPortStore();
}

// A module that stops sending frames is reported once; the log goes on.
TEST_F(CliWithModule, SilentModuleIsReported) {
    StartModule({"--period-ms", "200", "--silent-after", "3"});
    const CRunResult r = Cli({"--port", kPort, "log", Given("s.csv"), "--seconds", "7"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TextLines(r.err),
              (std::vector<std::string>{"nimla-cli: no frames from the module for 5 s",
                                        "nimla-cli: logged 2 frames to " + Given("s.csv")}));
}

TEST_F(CliWithModule, PortsListsTheSimulatorsPort) {
    StartModule();
    const CRunResult r = Cli({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool listed = false;
    for (const std::string& line : Lines(r.out)) {
        listed = listed || line.rfind("COM" + kPort, 0) == 0;
    }
    EXPECT_TRUE(listed) << r.out;
}

TEST(Cli, VersionAndHelp) {
    const CRunResult version = Cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find_first_of("\r\n")), "nimla-cli 1.0.0.1");
    const CRunResult help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: nimla-cli [--port PORT] COMMAND [OPTIONS]", 0), 0u)
        << help.out;
}

TEST_F(CliWithModule, PortThatDoesNotOpenFails) {
    const CRunResult r = Cli({"--port", std::to_string(kMissingPort), "log", Given("x.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("nimla-cli: cannot open COM" + std::to_string(kMissingPort) + " (", 0),
              0u)
        << r.err;
    EXPECT_FALSE(test_platform::Exists(File("x.csv"))) << "a log without a port makes no file";
}

TEST_F(CliWithModule, LogWritesOneRowAFrame) {
    StartModule({"--period-ms", "200", "--tmp1", "-4.5", "--adc1", "0.1"});
    const CRunResult r = Cli({"--port", kPort, "log", Given("a.csv"), "--frames", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("logged 3 frames to " + Given("a.csv")), std::string::npos) << r.err;
    const std::string csv = test_platform::ReadAll(File("a.csv"));
    ExpectWholeRows(csv);
    const auto lines = Lines(csv);
    ASSERT_EQ(lines.size(), 4u) << Escaped(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].find(',', 25)), ",-4.500,19.750,0.100,0.000,0,0,0,0,0,0")
            << lines[i];
    }
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
}

TEST_F(CliWithModule, WatchPrintsOneLineAFrame) {
    StartModule();
    const CRunResult r = Cli({"--port", kPort, "watch", "--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[1].find("temp 21.500 19.750  adc 1.250 0.000"), std::string::npos) << lines[1];
}

TEST_F(CliWithModule, ExistingFileIsNeverOverwritten) {
    StartModule();
    const std::string mine = "my notes\n";
    ASSERT_TRUE(test_platform::WriteAll(File("notes.csv"), mine));
    // Without --append, and with it when the file is not a log of ours: left alone.
    for (const Args& extra : {Args{}, Args{"--append"}}) {
        Args arguments = {"--port", kPort, "log", Given("notes.csv"), "--frames", "1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const CRunResult r = Cli(arguments);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(test_platform::ReadAll(File("notes.csv")), mine);
    }
    // A folder is no log file.
    const CRunResult folderGiven = Cli({"--port", kPort, "log", Given(""), "--frames", "1"});
    EXPECT_EQ(folderGiven.exitCode, 1);
    EXPECT_NE(folderGiven.err.find("is a directory"), std::string::npos) << folderGiven.err;
    // An empty file gets the header, as a new one does.
    ASSERT_TRUE(test_platform::WriteAll(File("empty.csv"), ""));
    const CRunResult empty =
        Cli({"--port", kPort, "log", Given("empty.csv"), "--append", "--frames", "1"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_NE(empty.err.find("logged 1 frame to "), std::string::npos) << empty.err;
    ExpectWholeRows(test_platform::ReadAll(File("empty.csv")));
    EXPECT_EQ(Lines(test_platform::ReadAll(File("empty.csv"))).size(), 2u);
    // --append on a missing file makes it, header first; again adds rows under it.
    EXPECT_EQ(Cli({"--port", kPort, "log", Given("b.csv"), "--append", "--frames", "2"}).exitCode,
              0);
    EXPECT_EQ(Cli({"--port", kPort, "log", Given("b.csv"), "--append", "--frames", "1"}).exitCode,
              0);
    const std::string csv = test_platform::ReadAll(File("b.csv"));
    ExpectWholeRows(csv);
    EXPECT_EQ(Lines(csv).size(), 4u) << Escaped(csv);
}

// Frames with readings missing show them as 0; noise and an over-long line between
// frames change nothing; the frame whose start was missed is not written.
TEST_F(CliWithModule, FramesAsTheWindowFramesThem) {
    const std::string capture = File("capture.bin");
    ASSERT_TRUE(test_platform::WriteAll(capture,
                                        "#TMP,1,9.9\r\n#TIME,100\r\n#TMP,1,5.5\r\n\x01garbage\r\n" +
                                            std::string(700, 'x') +
                                            "\r\n#RD,ALL,10001\r\n#TIME,101\r\n#ADC,2,1.5\r\n"
                                            "#TMP,7,3\r\n#TIME,102\r\n"));
    StartModule({"--period-ms", "200", "--replay", capture});
    const CRunResult r = Cli({"--port", kPort, "log", Given("c.csv"), "--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string csv = test_platform::ReadAll(File("c.csv"));
    ExpectWholeRows(csv);
    const auto lines = Lines(csv);
    ASSERT_EQ(lines.size(), 3u) << Escaped(csv);
    EXPECT_EQ(lines[1].substr(lines[1].find(',') + 1), "100,5.500,0.000,0.000,0.000,0,1,0,0,0,1");
    EXPECT_EQ(lines[2].substr(lines[2].find(',') + 1), "101,0.000,0.000,0.000,1.500,0,1,0,0,0,1");
}

// A device that goes away ends the log with exit 1; the rows written stay whole.
TEST_F(CliWithModule, VanishingDeviceEndsTheLog) {
    StartModule({"--period-ms", "200", "--vanish-after", "4"});
    const CRunResult r = Cli({"--port", kPort, "log", Given("d.csv")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("went away"), std::string::npos) << r.err;
    const std::string csv = test_platform::ReadAll(File("d.csv"));
    ExpectWholeRows(csv);
    EXPECT_EQ(Lines(csv).size(), 4u) << Escaped(csv);  // frames 2 to 4 of 4
}

// With --reconnect the log waits for the device, and goes on in the same file.
TEST_F(CliWithModule, ReconnectGoesOnInTheSameFile) {
    StartModule({"--period-ms", "200", "--vanish-after", "3"});
    test_platform::CProcess cli;
    ASSERT_TRUE(cli.Start(
        NIMLA_CLI,
        {"--port", kPort, "log", Given("e.csv"), "--reconnect", "--seconds", "30", "--frames", "5"},
        File("out"), File("err")));
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return test_platform::ReadAll(File("err")).find("lost") != std::string::npos;
    })) << test_platform::ReadAll(File("err"));
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "200"}));
    EXPECT_EQ(cli.Wait(20000), 0);
    const std::string err = test_platform::ReadAll(File("err"));
    EXPECT_NE(err.find("lost COM" + kPort), std::string::npos) << err;
    EXPECT_NE(err.find("COM" + kPort + " is back"), std::string::npos) << err;
    const std::string csv = test_platform::ReadAll(File("e.csv"));
    ExpectWholeRows(csv);
    const auto lines = Lines(csv);
    EXPECT_EQ(lines.size(), 6u) << Escaped(csv);
    // Each row a whole frame of the module's: the half frame a new stream starts with
    // is no row.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(",21.500,19.750,1.250,"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(Escaped(again.WaitReceived(kConnectLines)), Escaped(kConnectLines));
}

// One program per port: a second nimla-cli is refused while a log holds it, and
// sends nothing.
TEST_F(CliWithModule, PortInUseIsRefused) {
    StartModule();
    test_platform::CProcess log;
    ASSERT_TRUE(log.Start(NIMLA_CLI, {"--port", kPort, "log", Given("u.csv"), "--seconds", "30"},
                          File("out"), File("err")));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Lines(test_platform::ReadAll(File("u.csv"))).size() >= 2; }));
    for (const Args& arguments : {Args{"--port", kPort, "relay", "1", "on"},
                                  Args{"--port", kPort, "log", Given("v.csv"), "--reconnect"}}) {
        const CRunResult r = Cli(arguments);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(TextLines(r.err), std::vector<std::string>{"nimla-cli: COM" + kPort +
                                                             " is in use by another program"});
    }
    EXPECT_FALSE(test_platform::Exists(File("v.csv")));
    log.Kill();
    EXPECT_EQ(module.Received().find("$LU,REL"), std::string::npos) << Escaped(module.Received());
}

// However the program is ended, the file holds only whole rows.
TEST_F(CliWithModule, KilledLogLeavesWholeRows) {
    StartModule({"--period-ms", "50"});
    test_platform::CProcess cli;
    ASSERT_TRUE(
        cli.Start(NIMLA_CLI, {"--port", kPort, "log", Given("f.csv")}, File("out"), File("err")));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Lines(test_platform::ReadAll(File("f.csv"))).size() >= 6; }));
    cli.Kill();
    const std::string csv = test_platform::ReadAll(File("f.csv"));
    ExpectWholeRows(csv);
    EXPECT_GE(Lines(csv).size(), 6u);
}

}  // namespace

namespace {

// plot: a log that nimla-cli wrote becomes a page beside it; a file that is not a log
// is refused with its line, and nothing is written.
TEST_F(CliWithModule, PlotDrawsALogAndWritesNothingForWhatIsNotOne) {
    StartModule({"--period-ms", "100"});
    ASSERT_EQ(Cli({"--port", kPort, "log", Given("run.csv"), "--frames", "5"}).exitCode, 0);
    CRunResult r = Cli({"plot", Given("run.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TextLines(r.out), std::vector<std::string>{Given("run.html")});
    const std::string page = test_platform::ReadAll(File("run.html"));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("{\"name\":\"run.csv\",\"rows\":5,"), std::string::npos);

    // An existing page is replaced only when asked, and then whole.
    ASSERT_TRUE(test_platform::WriteAll(File("run.html"), "mine"));
    r = Cli({"plot", Given("run.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(TextLines(r.err), std::vector<std::string>{"nimla-cli: " + Given("run.html") +
                                                         " exists; give --force to replace it"});
    EXPECT_EQ(test_platform::ReadAll(File("run.html")), "mine");
    r = Cli({"plot", Given("run.csv"), "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_platform::ReadAll(File("run.html")), page);
    EXPECT_FALSE(test_platform::Exists(File("run.html.new")));

    // -o names the page; the log itself is never one.
    EXPECT_EQ(Cli({"plot", Given("run.csv"), "-o", Given("other.html")}).exitCode, 0);
    EXPECT_EQ(test_platform::ReadAll(File("other.html")), page);
    const std::string log = test_platform::ReadAll(File("run.csv"));
    r = Cli({"plot", Given("run.csv"), "-o", Given("run.csv"), "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the log itself"), std::string::npos) << r.err;
    EXPECT_EQ(test_platform::ReadAll(File("run.csv")), log);

    // A last row cut short is left out with a warning; the page is written.
    ASSERT_TRUE(test_platform::WriteAll(File("cut.csv"), log + "2026-12-16T10:2"));
    r = Cli({"plot", Given("cut.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.rfind("nimla-cli: " + Given("cut.csv") + ":7: the last row is cut short", 0),
              0u)
        << r.err;
    EXPECT_NE(test_platform::ReadAll(File("cut.html")).find("\"rows\":5,"), std::string::npos);

    const struct {
        const char* name;
        std::string text;
        const char* where;
    } refused[] = {
        {"notes.csv", "my notes\n", ":1: not a Nimla log"},
        {"empty.csv", "", ":1: the file is empty"},
        {"bad.csv", kHeader + "x\n" + log.substr(kHeader.size()), ":2: 1 field, not 12"},
        {"header.csv", kHeader, ":2: no rows"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_platform::WriteAll(File(c.name), c.text));
        r = Cli({"plot", Given(c.name)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.rfind("nimla-cli: " + Given(c.name) + c.where, 0), 0u) << r.err;
        EXPECT_EQ(TextLines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        const std::string html =
            std::string(c.name).substr(0, std::string(c.name).size() - 4) + ".html";
        EXPECT_FALSE(test_platform::Exists(File(html)));
    }
    r = Cli({"plot", Given("missing.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("nimla-cli: cannot read " + Given("missing.csv") + ": ", 0), 0u) << r.err;
}

}  // namespace
