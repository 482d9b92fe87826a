#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/port_setting.h"
#include "config/config_folder.h"
#include "protocol/com_port.h"

namespace {

std::string ValuePath() {
    return NimlaConfigFolder() + "/port";
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0 || !MakeFolder(path.substr(0, slash))) {
        return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::uint8_t CPortSetting::Load() const {
    const int fd = ::open(ValuePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    // The whole file must be one number and its newline, as Save writes it.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || (*end != '\0' && !(end[0] == '\n' && end[1] == '\0'))) {
        return 0;
    }
    return static_cast<std::uint8_t>(CComPort::FromStored(value));
}

bool CPortSetting::Save(int portNumber) {
    const std::string folder = NimlaConfigFolder();
    if (!MakeFolder(folder)) {
        return false;
    }
    // Write a whole new file and rename it over the old one, so that a crash or a
    // full disk leaves either the old value or the new one, never a torn file.
    std::string temporary = folder + "/port.XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    const std::string text = std::to_string(portNumber & 0xFF) + "\n";
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), ValuePath().c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself survive a crash.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
