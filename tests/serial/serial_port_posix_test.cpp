#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "config/config_folder.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

TEST(SerialPortPosix, OpenSetsTheModuleLine) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort));
    // Leave the terminal cooked, echoing and translating, as a new one is.
    const std::string device = test_platform::LinkForPort(kSimulatorPort);
    const int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(probe, &cooked), 0);
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= PARENB | CSTOPB;
    cfsetospeed(&cooked, B38400);
    ASSERT_EQ(tcsetattr(probe, TCSANOW, &cooked), 0);

    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    termios t{};
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    ::close(probe);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// The module's line must never become our controlling terminal: its hangup would
// send us SIGHUP. A session leader without one opens the port and still has none.
TEST(SerialPortPosix, PortNeverBecomesTheControllingTerminal) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setsid() < 0) {
            _exit(3);
        }
        CSerialPort port;
        if (port.Open(kSimulatorPort, 9600).Failed()) {
            _exit(4);
        }
        // Opening /dev/tty fails exactly when the process has no controlling terminal.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: setsid failed, 4: the port did not open, "
                                         "1: the port became the controlling terminal";
}

// A second opener that takes no lock (a terminal program, say) is kept out by the
// terminal's exclusive mode while the port is open, and let in once it is closed.
// Root passes the exclusive mode, so the opener is an unprivileged user: nobody's,
// when the test runs as root.
TEST(SerialPortPosix, ExclusiveWhileOpenAndNotAfter) {
    CSimulatorProcess module;
    ASSERT_TRUE(module.Start(kSimulatorPort));
    char device[PATH_MAX] = {};
    ASSERT_NE(::realpath(test_platform::LinkForPort(kSimulatorPort).c_str(), device), nullptr);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(device, 0666), 0);
    }
    // 0: it opened; 1: EBUSY; 2: another error; 3: could not become nobody.
    const auto plainOpen = [&] {
        const pid_t child = fork();
        if (child == 0) {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                _exit(3);
            }
            const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    };
    CSerialPort port;
    ASSERT_EQ(port.Open(kSimulatorPort, 9600).detail, "");
    EXPECT_EQ(plainOpen(), 1) << "0: it opened beside us; 2: another error; 3: no user nobody";
    port.Close();
    EXPECT_EQ(plainOpen(), 0) << "1: the exclusive mode outlived the port";
}

TEST(DevicePath, LinkFirstThenTtyS) {
    EXPECT_EQ(DevicePathForPort(12), "/dev/ttyS11");
    const std::string link = NimlaConfigFolder() + "/ports/COM12";
    EXPECT_EQ(PortLinkPath(12), link);
    ASSERT_EQ(test_platform::Run("/bin/mkdir", {"-p", PortLinkFolder()}), 0);
    ASSERT_EQ(::symlink("/dev/ttyUSB7", link.c_str()), 0);
    // A link to a device that is not there still wins: the user chose it.
    EXPECT_EQ(DevicePathForPort(12), link);
    CSerialPort port;
    EXPECT_TRUE(port.Open(12, 9600).Failed());
}

TEST(DevicePath, ConfigFolderFollowsXdgThenHome) {
    {
        const CScopedEnv config("XDG_CONFIG_HOME", "/x/y");
        EXPECT_EQ(NimlaConfigFolder(), "/x/y/Nimla");
    }
    const CScopedEnv emptyConfig("XDG_CONFIG_HOME", "");
    const CScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(NimlaConfigFolder(), "/home/op/.config/Nimla");
}

}  // namespace
