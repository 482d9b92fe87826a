#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "record/output_file.h"

namespace output_file {

CFailure CreateNew(const std::string& path, FILE** file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return CFailure::FromErrno(errno, "cannot create " + path + ": ");
    }
    *file = ::fdopen(fd, "wb");
    if (*file == nullptr) {
        // Made, and not to be kept: nothing is left behind by a failure.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return CFailure::FromErrno(error, "cannot create " + path + ": ");
    }
    return {};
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
