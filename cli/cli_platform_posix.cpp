#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/cli_platform.h"
#include "cli/cli_request.h"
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

bool StopRequested() {
    return stopRequested != 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void UseBinaryStdout() {}

FILE* CreateNew(const std::string& path, bool* exists, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *exists = errno == EEXIST;
        *error = std::strerror(errno);
        return nullptr;
    }
    return ::fdopen(fd, "wb");
}

std::vector<std::string> SerialPorts() {
    std::vector<std::string> lines;
    // The user's own COM links first, in number order: what --port COMn reaches.
    const std::string folder = PortLinkFolder();
    std::vector<std::pair<int, std::string>> links;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const int number = ParseComNumber(entry->d_name);
            if (number > 0 && std::strncmp(entry->d_name, "COM", 3) == 0) {
                links.emplace_back(number, std::string("COM") + std::to_string(number) + " -> " +
                                               LinkTarget(folder + "/" + entry->d_name));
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
    return lines;
}

}  // namespace cli_platform
