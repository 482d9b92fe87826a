#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/cli_platform.h"
#include "protocol/com_port.h"
#include "serial/device_path.h"

namespace cli_platform {

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

std::vector<std::string> Glob(const char* pattern) {
    std::vector<std::string> paths;
    glob_t found{};
    if (::glob(pattern, 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            paths.push_back(found.gl_pathv[i]);
        }
    }
    ::globfree(&found);
    return paths;
}

}  // namespace

bool HasTls() {
    return true;
}

bool HasDevicePaths() {
    return true;
}

void InstallStopHandlers() {
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    // A closed pipe shows as a failed write, not as the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
}

void RequestStop() {
    stopRequested = 1;
}

bool StopRequested() {
    return stopRequested != 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> SerialPorts() {
    std::vector<std::string> lines;
    // The user's own COM links first, in number order: what --port COMn reaches.
    const std::string folder = PortLinkFolder();
    std::vector<std::pair<int, std::string>> links;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const int number = CComPort::Parse(entry->d_name);
            if (number > 0 && entry->d_name == CComPort::Label(number)) {
                const std::string path = folder + "/" + entry->d_name;
                struct stat target {};
                // A link whose device has gone (an adapter pulled, a simulator ended).
                const char* absent = ::stat(path.c_str(), &target) == 0 ? "" : " (absent)";
                links.emplace_back(number,
                                   CComPort::Label(number) + " -> " + LinkTarget(path) + absent);
            }
        }
        ::closedir(dir);
    }
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        lines.push_back(link.second);
    }
    for (const std::string& path : Glob("/dev/serial/by-id/*")) {
        char target[PATH_MAX];
        lines.push_back(path + " -> " + (::realpath(path.c_str(), target) ? target : "?"));
    }
    for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*"}) {
        for (const std::string& path : Glob(pattern)) {
            lines.push_back(path);
        }
    }
    // The kernel makes a ttyS for every port it might have; only those with a UART
    // behind them are ports.
    for (const std::string& path : Glob("/dev/ttyS*")) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        serial_struct info{};
        if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN) {
            lines.push_back(path);
        }
        ::close(fd);
    }
    return lines;
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace cli_platform

namespace cli_platform {

namespace {

// One line of fd, without its line end; false at its end with nothing read.
bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c = 0;
    bool any = false;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        *line += c;
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return any;
}

}  // namespace

bool ReadPassword(const std::string& prompt, std::string* password, bool* terminal) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    *terminal = tty >= 0 && ::isatty(STDIN_FILENO) != 0;
    if (!*terminal) {
        if (tty >= 0) {
            ::close(tty);
        }
        return ReadLine(STDIN_FILENO, password);
    }
    termios saved{};
    tcgetattr(tty, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    (void)!::write(tty, prompt.data(), prompt.size());
    tcsetattr(tty, TCSAFLUSH, &quiet);
    const bool read = ReadLine(tty, password);
    tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return read;
}

}  // namespace cli_platform
