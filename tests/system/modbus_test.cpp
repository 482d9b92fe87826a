#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/broker_process.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

using Args = std::vector<std::string>;

const std::string kPort = std::to_string(kSimulatorPort);
const std::string kSecondPort = std::to_string(kSimulatorPort + 1);
const std::string kConnectLines = "$LU,INF\r\n$LU,INF\r\n$LU,DAT,ON\r\n$LU,INF\r\n";

// The gateway against real Modbus clients that nobody here wrote: python3-pymodbus (through
// tests/support/modbus_client.py) and Debian's mbpoll, with the simulator as its modules.
class Gateway : public testing::Test {
protected:
    void SetUp() override {
        folder = test_platform::MakeTempFolder();
        // A port the system hands out as free (bound to 0), not one picked from a range
        // that other programs' connections take theirs from too.
        const auto free = test_platform::RunCapturing(
            "/usr/bin/python3", {"-c",
                                 "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
                                 "print(s.getsockname()[1])"});
        listenPort = std::atoi(free.out.c_str());
        ASSERT_GT(listenPort, 0) << free.err;
    }
    void TearDown() override { test_platform::Run("/bin/rm", {"-rf", folder}); }

    // Starts nimla-cli PORTS COMMAND OPTIONS and waits until it serves.
    void StartGateway(const Args& options, const Args& ports = {"--port", kPort},
                      const Args& command = {"modbus", "--listen"}) {
        Args arguments = ports;
        arguments.insert(arguments.end(), command.begin(), command.end());
        arguments.push_back("127.0.0.1:" + std::to_string(listenPort));
        arguments.insert(arguments.end(), options.begin(), options.end());
        ASSERT_TRUE(gateway.Start(NIMLA_CLI, arguments, folder + "/out", folder + "/err"));
        ASSERT_TRUE(test_platform::WaitFor(
            [&] { return Err().find("serving Modbus ") != std::string::npos; }, 20000))
            << Err();
    }
    std::string Err() const {
        std::string text = test_platform::ReadAll(folder + "/err");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // The client's line for each step (see modbus_client.py).
    std::vector<std::string> Client(const Args& steps) const {
        Args arguments = {NIMLA_MODBUS_CLIENT};
        if (clientTarget.empty()) {
            arguments.insert(arguments.end(), {"127.0.0.1", std::to_string(listenPort)});
        } else {
            arguments.insert(arguments.end(), clientTarget.begin(), clientTarget.end());
        }
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        const auto run = test_platform::RunCapturing("/usr/bin/python3", arguments, 60000);
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);) {
            lines.push_back(line);
        }
        EXPECT_EQ(lines.size(), steps.size()) << run.out << run.err;
        lines.resize(steps.size());
        return lines;
    }
    // Waits until a read of unit answers, which it does once its module is online.
    bool WaitOnline(const std::string& unit) const {
        return test_platform::WaitFor(
            [&] { return Client({"read:inputs:" + unit + ":8:1"})[0] == "ok 1"; }, 20000);
    }
    // mbpoll -m tcp -p PORT ARGUMENTS 127.0.0.1 [VALUES]: values follow the host.
    test_platform::CRunResult Mbpoll(const Args& arguments, const Args& values = {}) const {
        Args all = {"-m", "tcp", "-p", std::to_string(listenPort)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back("127.0.0.1");
        all.insert(all.end(), values.begin(), values.end());
        return test_platform::RunCapturing("/usr/bin/mbpoll", all, 60000);
    }
    // The shell command of a client that sends its request in two parts (a hold step),
    // its line into the test's file name.
    std::string Holder(const std::string& step, const std::string& name) const {
        return std::string("exec /usr/bin/python3 '") + NIMLA_MODBUS_CLIENT + "' 127.0.0.1 " +
               std::to_string(listenPort) + " 'hold:" + step + "' >'" + folder + "/" + name +
               "' 2>&1";
    }
    // The clients connected now, as the gateway's lines tell.
    int Held() const {
        const std::string err = Err();
        const auto count = [&err](const std::string& text) {
            int n = 0;
            for (std::size_t at = err.find(text); at != std::string::npos;
                 at = err.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        // " left", or " left (Connection reset by peer)".
        return count(" connected\n") - count(" left\n") - count(" left (") -
               count("disconnected the Modbus client");
    }

    std::string folder;
    int listenPort = 0;
    // Where Client's steps go: empty for Modbus TCP on listenPort; else the client's
    // first two arguments (rtu DEVICE, rtu-tcp HOST:PORT).
    Args clientTarget;
    test_platform::CProcess gateway;
};

TEST_F(Gateway, ServesEveryTableFromTheModule) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "SN000123",
                                              "--firmware", "2.1", "--button-period", "0"}));
    StartGateway({"--unit", "5", "--seconds", "30"});
    ASSERT_TRUE(WaitOnline("5")) << Err();
    const auto lines = Client({"read:coils:5:0:4", "read:inputs:5:0:10", "read:input:5:0:17",
                               "read:input:5:32:8", "read:holding:5:0:1"});
    EXPECT_EQ(lines[0], "ok 0 0 0 0") << "not known yet: 0";
    EXPECT_EQ(lines[1], "ok 0 0 0 0 0 0 0 0 1 0") << "online; outputs not known";
    // 21.5, 19.75 and 1.25 as float32, high word first; the same times 100.
    EXPECT_EQ(lines[2].rfind("ok 16812 0 16798 0 16288 0 ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" 2150 1975 125 "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "ok 21326 12336 12337 12851 12846 12544 0 0") << "SN000123, 2.1";
    EXPECT_EQ(lines[4], "ok 0");
    // Two requests in one segment, as a client that pipelines sends them: both answered,
    // in order.
    EXPECT_EQ(Client({"pipe:00 01 00 00 00 06 05 03 00 00 00 01 00 02 00 00 00 06 05 02 00 08 00 "
                      "01:2"})[0],
              "reply 00 01 00 00 00 05 05 03 02 00 00 00 02 00 00 00 04 05 02 01 01");
    // mbpoll, with its 1-based numbers, reads the floats.
    const auto floats = Mbpoll({"-a", "5", "-t", "3:float", "-B", "-r", "1", "-c", "3", "-1"});
    EXPECT_NE(floats.out.find("[1]: \t21.5"), std::string::npos) << floats.out << floats.err;
    EXPECT_NE(floats.out.find("[3]: \t19.75"), std::string::npos) << floats.out;
    EXPECT_NE(floats.out.find("[5]: \t1.25"), std::string::npos) << floats.out;
}

TEST_F(Gateway, WritesReachTheModuleAsTheWindowsLines) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--seconds", "30"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    const auto lines =
        Client({"write_coil:1:0:1", "write_coils:1:0:0,1,1,0", "write_register:1:0:55", "sleep:0.5",
                "read:coils:1:0:4", "read:holding:1:0:1", "read:inputs:1:9:1"});
    EXPECT_EQ(lines[0], "ok");
    EXPECT_EQ(lines[1], "ok");
    EXPECT_EQ(lines[2], "ok");
    EXPECT_EQ(lines[4], "ok 0 1 1 0") << "what was written reads back";
    EXPECT_EQ(lines[5], "ok 55");
    EXPECT_EQ(lines[6], "ok 1") << "every output written since the port opened";
    const auto written = Mbpoll({"-a", "1", "-t", "0", "-r", "4"}, {"1"});
    EXPECT_NE(written.out.find("Written 1 references"), std::string::npos)
        << written.out << written.err << Err();
    const std::string expected = kConnectLines +
                                 "$LU,REL,1,1\r\n$LU,REL,1,0\r\n$LU,REL,2,1\r\n$LU,REL,3,1\r\n"
                                 "$LU,REL,4,0\r\n$LU,PWM,55\r\n$LU,REL,4,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

// Writes faster than the line are merged into the last, which the coil then reads.
// Four clients at once switching one relay: what waits for the line is replaced, and
// the last value is what the module gets.
TEST_F(Gateway, BurstOfWritesEndsInTheLast) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--seconds", "40"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    std::string steps;
    for (int i = 0; i < 40; ++i) {
        steps += i % 2 == 0 ? " write_coil:1:0:1" : " write_coil:1:0:0";
    }
    std::string clients;
    for (int i = 0; i < 4; ++i) {
        clients += "/usr/bin/python3 '" + std::string(NIMLA_MODBUS_CLIENT) + "' 127.0.0.1 " +
                   std::to_string(listenPort) + steps + " >'" + folder + "/burst" +
                   std::to_string(i) + "' 2>&1 & ";
    }
    test_platform::CProcess burst;
    ASSERT_TRUE(burst.Start("/bin/sh", {"-c", clients + "wait"}, folder + "/burst-sh",
                            folder + "/burst-sh-err"));
    // Under Wine a Unix program's end cannot be waited for: its files say it.
    const auto lines = [&](int i) {
        return test_platform::ReadAll(folder + "/burst" + std::to_string(i));
    };
    ASSERT_TRUE(test_platform::WaitFor(
        [&] {
            for (int i = 0; i < 4; ++i) {
                const std::string text = lines(i);
                if (std::count(text.begin(), text.end(), '\n') < 40) {
                    return false;
                }
            }
            return true;
        },
        60000))
        << lines(0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines(i).find("exception"), std::string::npos) << lines(i);
    }
    EXPECT_EQ(Client({"read:coils:1:0:1"})[0], "ok 0");
    ASSERT_TRUE(test_platform::WaitFor([&] {
        return Err().find("unit 1 (COM" + kPort + "): ") != std::string::npos &&
               Err().find(" for relay 1 merged; sent the last") != std::string::npos;
    })) << Err();
    const std::string received = module.WaitReceived("$LU,REL,1,0\r\n");
    EXPECT_EQ(received.substr(received.size() - 13), "$LU,REL,1,0\r\n");
}

// A write (functions 15, 16, 5) is answered once the module's line has carried it: a read right
// after it, or right behind it in the same segment, reads what was written.
TEST_F(Gateway, AWriteIsAnsweredOnceTheLineCarriedIt) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--seconds", "30"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    EXPECT_EQ(
        Client({"write_coils:1:0:1,0,1,1", "read:coils:1:0:4", "write_registers:1:0:37",
                "read:holding:1:0:1", "write_coils:1:0:0,1,1,0", "write_coil:1:3:1",
                "read:coils:1:0:4"}),
        (std::vector<std::string>{"ok", "ok 1 0 1 1", "ok", "ok 37", "ok", "ok", "ok 0 1 1 1"}));
    // Coils 0-3 to 0 1 0 0 and a read of them in one segment: both answers, in order,
    // the read's with the written values.
    EXPECT_EQ(Client({"pipe:00 01 00 00 00 08 01 0F 00 00 00 04 01 02 00 02 00 00 00 06 01 01 00 "
                      "00 00 04:2"})[0],
              "reply 00 01 00 00 00 06 01 0F 00 00 00 04 00 02 00 00 00 04 01 01 01 02");
    const std::string expected = "$LU,REL,1,0\r\n$LU,REL,2,1\r\n$LU,REL,3,0\r\n$LU,REL,4,0\r\n";
    EXPECT_NE(module.WaitReceived(expected).find(expected), std::string::npos);
}

// RTU frames over TCP, with pymodbus's RTU framer: the same map, the same answers.
TEST_F(Gateway, ServesRtuOverTcp) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    ASSERT_NO_FATAL_FAILURE(
        StartGateway({"--seconds", "30"}, {"--port", kPort}, {"modbus", "--rtu-over-tcp"}));
    EXPECT_NE(Err().find("serving Modbus RTU over TCP on"), std::string::npos) << Err();
    EXPECT_EQ(Err().find("serving Modbus TCP"), std::string::npos) << "RTU alone asked for";
    clientTarget = {"rtu-tcp", "127.0.0.1:" + std::to_string(listenPort)};
    ASSERT_TRUE(WaitOnline("1")) << Err();
    EXPECT_EQ(Client({"read:input:1:12:1", "write_coils:1:0:1,1,0,1", "read:coils:1:0:4",
                      "raw:09 04 00 0C 00 01", "raw:01 08 00 00 12 34", "raw:!01 04 00 0C 00 01",
                      "raw:01 04 00 0C 00 01",
                      // A write of coils, a read of them and a read of temp1 in one
                      // segment: three answers in order, the read with the written values.
                      "raw:01 0F 00 00 00 04 01 05|01 01 00 00 00 04|01 04 00 0C 00 01"}),
              (std::vector<std::string>{"ok 2150", "ok", "ok 1 1 0 1", "reply 09 84 0A",
                                        "reply 01 88 01", "silent", "reply 01 04 02 08 66",
                                        "reply 01 0F 00 00 00 04 | reply 01 01 01 05 | reply 01 "
                                        "04 02 08 66"}));
}

// The program as the slave on an RTU line: a pseudo-terminal pair (socat) whose one end
// is COM48 for the gateway and the other the clients'.
class RtuLine : public Gateway {
protected:
    void SetUp() override {
        Gateway::SetUp();
        lineEnd = test_platform::LinkForPort(kLinePort);
        clientEnd = folder + "/line";
        test_platform::Run("/bin/mkdir", {"-p", lineEnd.substr(0, lineEnd.find_last_of('/'))});
        ASSERT_TRUE(test_platform::StartWatched("exec /usr/bin/socat pty,raw,echo=0,link='" +
                                                    lineEnd + "' pty,raw,echo=0,link='" +
                                                    clientEnd + "' 2>'" + folder + "/socat-err'",
                                                folder + "/socat.pid"));
        socat = test_platform::WaitForPid(folder + "/socat.pid");
        ASSERT_TRUE(test_platform::WaitFor([&] {
            return test_platform::Run("/usr/bin/test", {"-e", lineEnd}) == 0 &&
                   test_platform::Run("/usr/bin/test", {"-e", clientEnd}) == 0;
        })) << test_platform::ReadAll(folder + "/socat-err");
        clientTarget = {"rtu", clientEnd};
    }
    void TearDown() override {
        gateway.Kill();
        if (socat > 0) {
            test_platform::Run("/bin/kill", {std::to_string(socat)});
        }
        Gateway::TearDown();
    }
    // Starts nimla-cli modbus on the line, with settings after COM48 (":9600:N:1").
    void StartLine(const std::string& settings, const Args& ports, const Args& options) {
        Args arguments = ports;
        arguments.insert(arguments.end(),
                         {"modbus", "--rtu", "COM" + std::to_string(kLinePort) + settings});
        arguments.insert(arguments.end(), options.begin(), options.end());
        // A run before this one said it too.
        test_platform::Run("/bin/rm", {"-f", folder + "/err"});
        ASSERT_TRUE(gateway.Start(NIMLA_CLI, arguments, folder + "/out", folder + "/err"));
        ASSERT_TRUE(test_platform::WaitFor(
            [&] { return Err().find("serving Modbus RTU on COM") != std::string::npos; }, 20000))
            << Err();
    }
    // mbpoll -m rtu on the clients' end: ARGUMENTS, the device, VALUES.
    test_platform::CRunResult MbpollRtu(const Args& arguments, const Args& values = {}) const {
        Args all = {"-m", "rtu", "-1", "-o", "1"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back(clientEnd);
        all.insert(all.end(), values.begin(), values.end());
        return test_platform::RunCapturing("/usr/bin/mbpoll", all, 60000);
    }

    static constexpr int kLinePort = 48;
    std::string lineEnd;
    std::string clientEnd;
    long socat = 0;  // its Unix pid
};

TEST_F(RtuLine, RealClientsReadAndWriteEveryTable) {
    CSimulatorProcess first;
    ASSERT_TRUE(first.Start(kSimulatorPort, {"--period-ms", "200", "--serial", "SN000123",
                                             "--firmware", "2.1", "--button-period", "0"}));
    CSimulatorProcess second;
    ASSERT_TRUE(second.Start(kSimulatorPort + 1, {"--period-ms", "200"}));
    ASSERT_NO_FATAL_FAILURE(
        StartLine("", {"--port", kPort, "--port", kSecondPort}, {"--seconds", "60"}));
    EXPECT_NE(Err().find("at 19200 baud, even parity, 1 stop bit"), std::string::npos) << Err();
    ASSERT_TRUE(WaitOnline("1")) << Err();
    ASSERT_TRUE(WaitOnline("2")) << Err();
    const auto lines = Client(
        {"read:input:1:0:17", "read:input:1:32:8", "read:inputs:1:0:10", "write_coils:1:0:1,0,1,1",
         "read:coils:1:0:4", "write_register:1:0:42", "read:holding:1:0:1",
         // A damaged frame and one for a unit not on this program: no answer (a
         // shared line); the next is read right.
         "raw:!01 04 00 0C 00 01", "raw:09 04 00 0C 00 01", "raw:01 04 00 0C 00 01",
         // Functions outside the map, with data: 01, and the next is read right.
         "raw:01 08 00 00 12 34", "raw:01 2B 0E 01 00", "raw:01 41 01 02 03",
         "raw:01 04 00 0C 00 01",
         // A broadcast: every unit switches, none answers.
         "raw:00 05 00 03 FF 00", "sleep:0.3", "read:coils:1:3:1", "read:coils:2:3:1"});
    EXPECT_EQ(lines[0].rfind("ok 16812 0 16798 0 16288 0 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "ok 21326 12336 12337 12851 12846 12544 0 0");
    EXPECT_EQ(lines[2], "ok 0 0 0 0 0 0 0 0 1 0");
    const std::vector<std::string> rest(lines.begin() + 3, lines.end());
    EXPECT_EQ(rest,
              (std::vector<std::string>{"ok", "ok 1 0 1 1", "ok", "ok 42", "silent", "silent",
                                        "reply 01 04 02 08 66", "reply 01 88 01", "reply 01 AB 01",
                                        "reply 01 C1 01", "reply 01 04 02 08 66", "silent", "slept",
                                        "ok 1", "ok 1"}));
    EXPECT_NE(first.WaitReceived("$LU,REL,4,1\r\n").find("$LU,REL,4,1\r\n"), std::string::npos);
    EXPECT_NE(second.WaitReceived("$LU,REL,4,1\r\n").find("$LU,REL,4,1\r\n"), std::string::npos);
    // mbpoll, with the line's own settings (19200, even parity).
    const auto read = MbpollRtu({"-b", "19200", "-P", "even", "-a", "1", "-t", "3", "-r", "13"});
    EXPECT_NE(read.out.find("[13]: \t2150"), std::string::npos) << read.out << read.err;
    const auto written =
        MbpollRtu({"-b", "19200", "-P", "even", "-a", "2", "-t", "4", "-r", "1"}, {"55"});
    EXPECT_NE(written.out.find("Written 1 references"), std::string::npos)
        << written.out << written.err << Err();
    EXPECT_EQ(Client({"read:holding:2:0:1"})[0], "ok 55");
}

// Each parity and stop bit the command takes: the line is set so (a pseudo-terminal
// keeps all but the parity's enable bit, which Linux drops), and mbpoll set the same
// reads through it.
TEST_F(RtuLine, TakesEachParityAndStopBit) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    struct Row {
        const char* settings;
        const char* baud;
        const char* parity;  // mbpoll's
        const char* stop;
        const char* termios;  // speed parodd cstopb, as the pty has them
    };
    const Row rows[] = {
        {":9600:N:1", "9600", "none", "1", "9600 0 0"},
        {":38400:O:2", "38400", "odd", "2", "38400 1 1"},
        {":9600:E:2", "9600", "even", "2", "9600 0 1"},
        {"", "19200", "even", "1", "19200 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings);
        ASSERT_NO_FATAL_FAILURE(StartLine(row.settings, {"--port", kPort}, {"--seconds", "30"}));
        const auto ok = [&] {
            const auto read = MbpollRtu({"-b", row.baud, "-P", row.parity, "-s", row.stop, "-a",
                                         "1", "-t", "3", "-r", "13"});
            return read.out.find("[13]: \t2150") != std::string::npos;
        };
        EXPECT_TRUE(test_platform::WaitFor(ok, 20000)) << Err();
        const auto settings = test_platform::RunCapturing(
            "/usr/bin/python3",
            {"-c",
             "import os, termios, sys; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); "
             "a = termios.tcgetattr(fd); "
             "speeds = {getattr(termios, 'B' + s): s for s in ('9600', '19200', '38400')}; "
             "print(speeds.get(a[5]), int(bool(a[2] & termios.PARODD)), "
             "int(bool(a[2] & termios.CSTOPB)))",
             lineEnd});
        EXPECT_EQ(settings.out, std::string(row.termios) + "\n") << settings.err;
        gateway.Kill();
        gateway.Wait(5000);
    }
}

// What the map does not hold gets its exception, and nothing reaches the module.
TEST_F(Gateway, RefusesWhatTheMapDoesNotHold) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--unit", "3", "--seconds", "30"});
    ASSERT_TRUE(WaitOnline("3")) << Err();
    struct Row {
        const char* what;
        const char* request;
        const char* reply;
    };
    const Row rows[] = {
        {"unit not served", "00 01 00 00 00 06 07 04 00 00 00 01", "00 01 00 00 00 03 07 84 0A"},
        {"diagnostics with data", "00 02 00 00 00 06 03 08 00 00 12 34",
         "00 02 00 00 00 03 03 88 01"},
        {"device identification", "00 03 00 00 00 05 03 2B 0E 01 00", "00 03 00 00 00 03 03 AB 01"},
        {"report slave id", "00 04 00 00 00 02 03 11", "00 04 00 00 00 03 03 91 01"},
        {"coil 4", "00 05 00 00 00 06 03 01 00 04 00 01", "00 05 00 00 00 03 03 81 02"},
        {"input registers 39-40", "00 06 00 00 00 06 03 04 00 27 00 02",
         "00 06 00 00 00 03 03 84 02"},
        {"no registers", "00 07 00 00 00 06 03 04 00 00 00 00", "00 07 00 00 00 03 03 84 03"},
        {"PWM 101", "00 08 00 00 00 06 03 06 00 00 00 65", "00 08 00 00 00 03 03 86 03"},
        {"coil value 0x1234", "00 09 00 00 00 06 03 05 00 00 12 34", "00 09 00 00 00 03 03 85 03"},
        {"holding register 1", "00 0A 00 00 00 06 03 06 00 01 00 05", "00 0A 00 00 00 03 03 86 02"},
        {"five coils", "00 0B 00 00 00 08 03 0F 00 00 00 05 01 1F", "00 0B 00 00 00 03 03 8F 02"},
        // 306 is 0x0132: a duty read from the low byte alone would be 50, and written.
        {"PWM 306 as several registers", "00 0F 00 00 00 09 03 10 00 00 00 01 02 01 32",
         "00 0F 00 00 00 03 03 90 03"},
        {"protocol id 1", "00 0C 00 01 00 06 03 04 00 00 00 01", "closed"},
        {"a length that lies", "00 0D 00 00 00 08 03 04 00 00 00 01 00 00", "closed"},
        // Never a request: answered 01, it would read as an answer to function 03.
        {"an exception's code as function", "00 0E 00 00 00 02 03 83", "closed"},
    };
    Args steps;
    for (const Row& row : rows) {
        steps.push_back(std::string("raw:") + row.request);
    }
    const auto lines = Client(steps);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string reply = rows[i].reply;
        EXPECT_EQ(lines[i], reply == "closed" ? reply : "reply " + reply) << rows[i].what;
    }
    EXPECT_NE(Err().find("refused a write from 127.0.0.1:"), std::string::npos) << Err();
    EXPECT_NE(Err().find("to unit 3: the PWM duty is 0 to 100"), std::string::npos) << Err();
    EXPECT_NE(Err().find(": a malformed frame"), std::string::npos) << Err();
    EXPECT_NE(Err().find(": its request's function is an exception's code"), std::string::npos)
        << Err();
    // Nothing reached the module, and a good write still does.
    EXPECT_EQ(Client({"write_coil:3:1:1"})[0], "ok");
    const std::string expected = kConnectLines + "$LU,REL,2,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

TEST_F(Gateway, ReadOnlyRefusesEveryWrite) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--read-only", "--seconds", "30"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    EXPECT_EQ(
        Client({"write_coil:1:0:1", "write_register:1:0:10", "write_coils:1:0:1,1",
                "read:coils:1:0:4"}),
        (std::vector<std::string>{"exception 01", "exception 01", "exception 01", "ok 0 0 0 0"}));
    EXPECT_NE(Err().find("the gateway is read-only (--read-only)"), std::string::npos) << Err();
    EXPECT_EQ(Escaped(module.Received()), Escaped(kConnectLines));
}

// A unit whose module is silent, lost or not there answers 0x0B for its readings and
// writes, and its online bit, age, identity and outputs as written; the others go on,
// and a module back is served again.
TEST_F(Gateway, ModuleAwayAnswersTargetFailed) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200", "--vanish-after", "15"}));
    CSimulatorProcess silent;
    ASSERT_TRUE(silent.Start(kSimulatorPort + 1, {"--silent"}));
    // Falls silent after 2 s with its port open: its readings are stale from then on.
    CSimulatorProcess quiet;
    ASSERT_TRUE(quiet.Start(kSimulatorPort + 2, {"--period-ms", "200", "--silent-after", "10"}));
    StartGateway({"--seconds", "60"}, {"--port", kPort, "--port", kSecondPort, "--port",
                                       std::to_string(kSimulatorPort + 2)});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    ASSERT_TRUE(WaitOnline("3")) << Err();
    // A unit whose module never spoke: its readings and writes answer 0x0B, a read that
    // reaches a reading too; what is not the module's to say answers (the online bit 0,
    // the outputs unknown, the relays as 0, no identity).
    EXPECT_EQ(
        Client({"read:input:2:0:2", "write_coil:2:0:1", "read:input:2:14:4", "read:inputs:2:0:10",
                "read:inputs:2:8:2", "read:coils:2:0:4", "read:holding:2:0:1", "read:input:2:32:8",
                "read:input:1:12:1", "read:input:3:12:1", "read:inputs:1:8:1"}),
        (std::vector<std::string>{"exception 0B", "exception 0B", "exception 0B", "exception 0B",
                                  "ok 0 0", "ok 0 0 0 0", "ok 0", "ok 0 0 0 0 0 0 0 0", "ok 2150",
                                  "ok 2150", "ok 1"}));
    // Its age grows, saturating at the register's top.
    const auto age = [&] {
        const std::string answer = Client({"read:input:2:16:1"})[0];
        return answer.rfind("ok ", 0) == 0 ? std::stol(answer.substr(3)) : -1L;
    };
    const long first = age();
    ASSERT_GE(first, 0) << Err();
    ASSERT_TRUE(test_platform::WaitFor([&] { return age() > first; }, 3000)) << Err();
    // 5 s after its last frame the unit answers 0x0B, its stale readings no more, and
    // its online bit reads 0.
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Client({"read:input:3:12:1"})[0] == "exception 0B"; }, 2000 + 5000 + 5000))
        << Err();
    EXPECT_EQ(Client({"read:inputs:3:8:1"}), (std::vector<std::string>{"ok 0"}));
    // Lost after its 15 frames: 0x0B within the session's silence limit.
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Client({"read:input:1:0:1"})[0] == "exception 0B"; }, 7000 + 5000))
        << Err();
    CSimulatorProcess again;
    ASSERT_TRUE(again.Start(kSimulatorPort, {"--period-ms", "200", "--tmp1", "30.5"}));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Client({"read:input:1:12:1"})[0] == "ok 3050"; }, 15000))
        << Err();
    EXPECT_EQ(Client({"read:inputs:1:8:1"}), (std::vector<std::string>{"ok 1"}));
    EXPECT_NE(Err().find("lost unit 1 (COM" + kPort + ")"), std::string::npos) << Err();
    EXPECT_EQ(silent.Received().find("$LU,REL"), std::string::npos)
        << "the refused write sent nothing: " << Escaped(silent.Received());
}

// A SCADA that connects for each poll writes no line a poll: the first client is one
// line, the next ones wait for the minute's summary.
TEST_F(Gateway, ClientsThatComeAndGoAreNotALineEach) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--seconds", "60"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    // Each raw step is a connection of its own: 30 come and go.
    const std::vector<std::string> polls(30, "raw:00 01 00 00 00 06 01 02 00 08 00 01");
    for (const std::string& answer : Client(polls)) {
        EXPECT_EQ(answer, "reply 00 01 00 00 00 04 01 02 01 01");
    }
    const std::string err = Err();
    std::size_t connected = 0;
    for (std::size_t at = err.find(" connected\n"); at != std::string::npos;
         at = err.find(" connected\n", at + 1)) {
        ++connected;
    }
    EXPECT_EQ(connected, 1u) << err;
    EXPECT_EQ(err.find(" left"), std::string::npos) << err;
}

// A client that stalls mid-request holds no other; one beyond --max-clients is refused.
TEST_F(Gateway, ClientsAreServedApart) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--max-clients", "2", "--verbose", "--seconds", "60"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    // Half a request, then the rest after 6 s: longer than the other client's timeout.
    test_platform::CProcess stalled;
    ASSERT_TRUE(stalled.Start("/bin/sh",
                              {"-c", Holder("00 01 00 00 00 06 01:6:04 00 0C 00 01", "stalled")},
                              folder + "/stalled-sh", folder + "/stalled-sh-err"));
    ASSERT_TRUE(test_platform::WaitFor([&] { return Held() == 1; })) << Err();
    EXPECT_EQ(Client({"read:input:1:12:1", "read:coils:1:0:1"}),
              (std::vector<std::string>{"ok 2150", "ok 0"}));
    // Two held at once: one more is refused.
    test_platform::CProcess second;
    ASSERT_TRUE(second.Start("/bin/sh",
                             {"-c", Holder("00 01:3:00 00 00 06 01 04 00 0C 00 01", "second")},
                             folder + "/second-sh", folder + "/second-sh-err"));
    ASSERT_TRUE(test_platform::WaitFor([&] { return Held() == 2; })) << Err();
    EXPECT_EQ(Client({"read:input:1:12:1"})[0], "closed");
    EXPECT_NE(Err().find("refused the Modbus client 127.0.0.1:"), std::string::npos) << Err();
    EXPECT_NE(Err().find(": already serving 2 (--max-clients)"), std::string::npos) << Err();
    // The stalled one finishes its request and is answered.
    const auto line = [&](const std::string& name) {
        test_platform::WaitFor(
            [&] {
                const std::string text = test_platform::ReadAll(folder + "/" + name);
                return !text.empty() && text.back() == '\n';
            },
            20000);
        return test_platform::ReadAll(folder + "/" + name);
    };
    EXPECT_EQ(line("stalled"), "reply 00 01 00 00 00 05 01 04 02 08 66\n");
    EXPECT_EQ(line("second"), "reply 00 01 00 00 00 05 01 04 02 08 66\n");
}

// A client that sends and never reads its answers fills its socket: it is let go, and
// holds no other client meanwhile.
TEST_F(Gateway, ClientThatNeverReadsHoldsNoOther) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({"--seconds", "60"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    const std::string script =
        "import socket, time\n"
        "s = socket.create_connection(('127.0.0.1', " +
        std::to_string(listenPort) +
        "))\n"
        "request = bytes.fromhex('000100000006010400000028')\n"
        "try:\n"
        "    s.sendall(request * 400000)\n"
        "except OSError:\n"
        "    pass\n"
        "time.sleep(20)\n";
    ASSERT_TRUE(test_platform::Start("/usr/bin/python3", {"-c", script}));
    ASSERT_TRUE(test_platform::WaitFor(
        [&] { return Err().find(": cannot answer it (") != std::string::npos; }, 20000))
        << Err();
    EXPECT_EQ(Client({"read:input:1:12:1"})[0], "ok 2150") << Err();
}

// SIGTERM, as systemd stops the service: a clean stop, exit 0, its port free again.
TEST_F(Gateway, SigtermEndsCleanly) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway({});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    if (gateway.UnixPid() == 0) {
        GTEST_SKIP() << "no Unix signal reaches a program here";
    }
    test_platform::Terminate(gateway.UnixPid());
    EXPECT_EQ(gateway.Wait(10000), 0) << Err();
    const auto info = test_platform::RunCapturing(NIMLA_CLI, {"--port", kPort, "info"}, 20000);
    EXPECT_EQ(info.exitCode, 0) << info.err;
}

// The bridge and the gateway in one program, on the same sessions: a relay set on
// either side shows on the other.
TEST_F(Gateway, BridgeAndGatewayShareTheModules) {
    CBrokerProcess broker;
    ASSERT_TRUE(broker.Start());
    CSubscription relays;
    ASSERT_TRUE(relays.Start(broker, "nimla/m1/relay/#"));
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--period-ms", "200"}));
    StartGateway(
        {"--seconds", "30"}, {"--port", kPort},
        {"mqtt", "--broker", broker.Address(), "--id", "m1", "--no-discovery", "--modbus"});
    ASSERT_TRUE(WaitOnline("1")) << Err();
    EXPECT_EQ(Client({"write_coil:1:0:1"})[0], "ok");
    EXPECT_TRUE(relays.WaitFor("nimla/m1/relay/1", "ON")) << Err();
    ASSERT_TRUE(PublishTo(broker, "nimla/m1/relay/2/set", "ON"));
    EXPECT_TRUE(test_platform::WaitFor([&] {
        return Client({"read:coils:1:0:4"})[0] == "ok 1 1 0 0";
    })) << Err();
    const std::string expected = kConnectLines + "$LU,REL,1,1\r\n$LU,REL,2,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

}  // namespace
