#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "config/config_folder.h"
#include "config/settings_store.h"

namespace {

std::string ValuePath(const char* name) {
    return NimlaConfigFolder() + "/" + name;
}

// False with errno saying why.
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

// False with errno saying why.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing says nothing in errno: the disk is full.
            errno = n == 0 ? ENOSPC : errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// At most limit bytes of the value's file; false when it cannot be read.
bool ReadValue(const char* name, std::size_t limit, std::string* text) {
    const int fd = ::open(ValuePath(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string bytes(limit, '\0');
    const ssize_t n = ::read(fd, bytes.data(), limit);
    ::close(fd);
    if (n < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(n));
    *text = std::move(bytes);
    return true;
}

// Writes a whole new file and renames it over the old one, so that a crash or a full
// disk leaves either the old value or the new one, never a torn file.
CFailure WriteValue(const char* name, const std::string& text) {
    const std::string folder = NimlaConfigFolder();
    if (!MakeFolder(folder)) {
        return CFailure::FromErrno(errno, "cannot make " + folder + ": ");
    }
    const std::string path = ValuePath(name);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return CFailure::FromErrno(errno, "cannot save " + path + ": ");
    }
    int error = 0;
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return CFailure::FromErrno(error, "cannot save " + path + ": ");
    }
    // Make the rename itself survive a crash.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

bool CSettingsStore::LoadNumber(const char* name, std::uint32_t* value) {
    std::string text;
    if (!ReadValue(name, 15, &text) || text.empty()) {
        return false;
    }
    // The whole file must be one number and its newline, as SaveNumber writes it.
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    const bool whole = *end == '\0' || (end[0] == '\n' && end[1] == '\0');
    if (errno != 0 || end == text.c_str() || !whole || number < 0 || number > 0xFFFFFFFFLL) {
        return false;
    }
    *value = static_cast<std::uint32_t>(number);
    return true;
}

CFailure CSettingsStore::SaveNumber(const char* name, std::uint32_t value) {
    return WriteValue(name, std::to_string(value) + "\n");
}

bool CSettingsStore::LoadText(const char* name, std::string* text) {
    return ReadValue(name, kTextLimit, text);
}

CFailure CSettingsStore::SaveText(const char* name, const std::string& text) {
    return WriteValue(name, text);
}
