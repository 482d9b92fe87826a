#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "record/output_file.h"

namespace output_file {

FILE* CreateNew(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    return ::fdopen(fd, "wb");
}

void UseBinaryStdout() {}

bool FileSize(FILE* stream, long long* size) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    *size = status.st_size;
    return true;
}

bool CutTo(FILE* stream, long long size) {
    return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

}  // namespace output_file
