#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "serial/serial_port.h"
#include "tests/support/escaped.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

std::string ReadFor(CSerialPort& port, int ms, const std::string& until = "") {
    std::string text;
    unsigned char buffer[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end &&
           (until.empty() || text.find(until) == std::string::npos)) {
        const int n = port.Read(buffer, sizeof buffer);
        text.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return text;
}

class SerialPortWithModule : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Start(kSimulatorPort, {"--firmware", "2.5"})); }

    CSimulatorProcess module;
    CSerialPort port;
};

TEST_F(SerialPortWithModule, CommandLinesArriveByteForByte) {
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    const std::string lines[] = {"$LU,INF\r\n", "$LU,DAT,ON\r\n", "$LU,REL,3,1\r\n",
                                 "$LU,PWM,100\r\n"};
    std::string all;
    for (const auto& line : lines) {
        EXPECT_EQ(port.Write(line.c_str()), static_cast<int>(line.size()));
        all += line;
    }
    EXPECT_EQ(Escaped(module.WaitReceived(all)), Escaped(all));
}

TEST_F(SerialPortWithModule, ModuleLinesComeBack) {
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    port.Write("$LU,INF\r\n");
    const std::string reply = ReadFor(port, 5000, "\r\n");
    EXPECT_EQ(Escaped(reply), Escaped("#INF,Lu-Sen,2.5,SIM00001\r\n"));
}

TEST_F(SerialPortWithModule, NothingBeforeOpenOrAfterClose) {
    unsigned char buffer[16];
    EXPECT_EQ(port.Write("$LU,INF\r\n"), 0);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.ReadBuffered(buffer, sizeof buffer), 0);
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    port.Write("$LU,DAT,ON\r\n");
    module.WaitReceived("$LU,DAT,ON\r\n");
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Write("$LU,INF\r\n"), 0);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(port.Write(nullptr), 0);
    // None of that reached the module: the next line it gets follows the first at once.
    CSerialPort again;
    ASSERT_EQ(again.Open(kSimulatorPort, 9600).detail, "");
    again.Write("$LU,PWM,1\r\n");
    const std::string expected = "$LU,DAT,ON\r\n$LU,PWM,1\r\n";
    EXPECT_EQ(Escaped(module.WaitReceived(expected)), Escaped(expected));
}

TEST_F(SerialPortWithModule, BufferedBytesAreReadWithoutWaiting) {
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    unsigned char buffer[256];
    EXPECT_EQ(port.ReadBuffered(buffer, sizeof buffer), 0);  // nothing there yet
    port.Write("$LU,INF\r\n");
    std::string reply;
    for (int i = 0; i < 250 && reply.find("\r\n") == std::string::npos; ++i) {
        test_platform::SleepMs(20);
        const int n = port.ReadBuffered(buffer, sizeof buffer);
        reply.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(Escaped(reply), Escaped("#INF,Lu-Sen,2.5,SIM00001\r\n"));
    EXPECT_EQ(port.ReadBuffered(buffer, sizeof buffer), 0);
}

// The module's line, 9600 baud 8N1, reaches the device whatever it was set to
// before: the simulator starts its terminal at 19200 7E2 and reports what it holds
// once the first bytes arrive.
// One program per port: a second open is refused while the first holds it, and goes
// through once the first has closed.
TEST_F(SerialPortWithModule, PortHeldOpenIsRefusedAsInUse) {
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    CSerialPort second;
    CFailure failure;
    EXPECT_TRUE((failure = second.Open(kSimulatorPort, 9600)).Failed());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(failure.kind, CFailure::EKind::InUse);
    EXPECT_EQ(failure.detail, CSerialPort::kInUse);
    port.Close();
    EXPECT_EQ((failure = second.Open(kSimulatorPort, 9600)).detail, "");
    // The refused open sent nothing: the module hears the one that went through.
    EXPECT_EQ(second.Write("$LU,INF\r\n"), 9);
    EXPECT_EQ(Escaped(module.WaitReceived("$LU,INF\r\n")), Escaped("$LU,INF\r\n"));
}

// What the module sent while no program had the port open is dropped at open: a
// program starts on fresh bytes, not on frames of seconds ago.
TEST(SerialPort, OpenDiscardsWhatWasBufferedBefore) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--stream", "--period-ms", "100"}));
    // About 15 frames of 90 bytes pile up in the terminal meanwhile.
    test_platform::SleepMs(1500);
    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    unsigned char buffer[4096];
    const int stale = port.ReadBuffered(buffer, sizeof buffer);
    EXPECT_LT(stale, 200) << "bytes buffered before the open were read";
    // The stream itself goes on.
    EXPECT_NE(ReadFor(port, 3000, "#TIME,").find("#TIME,"), std::string::npos);
}

TEST(SerialPort, OpenSetsTheModulesLineOnTheDevice) {
    const std::string folder = test_platform::MakeTempFolder();
    const std::string report = folder + "/line";
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--odd-line", "--line-report", report}));
    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    ASSERT_EQ(port.Write("$LU,INF\r\n"), 9);
    module.WaitReceived("$LU,INF\r\n");
    EXPECT_EQ(test_platform::ReadAll(report), "speed 9600 bits 8 parity none stop 1\n");
    test_platform::Run("/bin/rm", {"-rf", folder});
}

TEST(SerialPort, MissingDeviceDoesNotOpen) {
    CSerialPort port;
    CFailure failure;
    EXPECT_TRUE((failure = port.Open(kMissingPort, 9600)).Failed());
    EXPECT_FALSE(port.IsOpen());
    // Not there, which a program may wait for, unlike a port in use.
    EXPECT_EQ(failure.kind, CFailure::EKind::NotThere) << failure.detail;
    EXPECT_FALSE(failure.detail.empty());
    EXPECT_EQ(port.Write("$LU,INF\r\n"), 0);
}

TEST(SerialPort, SilentLineReadsNothingWithinTheTimeout) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort, {"--silent"}));
    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    port.Write("$LU,DAT,ON\r\n");
    unsigned char buffer[256];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is the point, not the speed: a read on a silent line must come back.
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(SerialPort, ModuleVanishingMidStreamReadsNothing) {
    CSimulatorProcess module;
    ASSERT_TRUE(
        module.Start(kSimulatorPort, {"--vanish-after", "1", "--period-ms", "200", "--tmp1", "5"}));
    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    port.Write("$LU,DAT,ON\r\n");
    const std::string before = ReadFor(port, 3000, "#TMP,1,2");
    EXPECT_NE(before.find("#TIME,"), std::string::npos) << Escaped(before);
    EXPECT_NE(before.find("#TMP,1,2"), std::string::npos) << Escaped(before);
    module.Stop();
    unsigned char buffer[256];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
        EXPECT_EQ(port.ReadBuffered(buffer, sizeof buffer), 0);
    }
    // A line that did not go out is not reported as sent.
    EXPECT_LT(port.Write("$LU,INF\r\n"), 9);
    port.Close();
}

}  // namespace
