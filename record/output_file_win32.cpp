#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "record/output_file.h"

namespace output_file {

FILE* CreateNew(const std::string& path, int* error) {
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    return _fdopen(fd, "wb");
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
