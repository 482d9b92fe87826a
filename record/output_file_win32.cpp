#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "record/output_file.h"

namespace output_file {

CFailure CreateNew(const std::string& path, FILE** file) {
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return CFailure::FromErrno(errno, "cannot create " + path + ": ");
    }
    *file = _fdopen(fd, "wb");
    if (*file == nullptr) {
        // Made, and not to be kept: nothing is left behind by a failure.
        const int error = errno;
        _close(fd);
        _unlink(path.c_str());
        return CFailure::FromErrno(error, "cannot create " + path + ": ");
    }
    return {};
}

void UseBinaryStdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}

bool FileSize(FILE* stream, long long* size) {
    struct _stat64 status {};
    if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    *size = status.st_size;
    return true;
}

bool CutTo(FILE* stream, long long size) {
    return _chsize_s(_fileno(stream), size) == 0;
}

}  // namespace output_file
