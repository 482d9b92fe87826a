#include "cli/cli_files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "record/output_file.h"

CFailure cli_files::ReadWhole(const std::string& path, std::string* text) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return CFailure::FromErrno(errno != 0 ? errno : ENOENT, path + ": ");
    }
    // A folder opens on POSIX, and its read fails.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return CFailure::FromErrno(errno != 0 ? errno : EIO, path + ": ");
    }
    return {};
}

CFailure cli_files::WriteNew(const std::string& path, const std::string& bytes) {
    FILE* file = nullptr;
    if (const CFailure failure = output_file::CreateNew(path, &file); failure.Failed()) {
        return failure;
    }
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeReason = errno;
    if (std::fclose(file) != 0 || !wrote) {
        const CFailure failure =
            CFailure::FromErrno(wrote ? errno : writeReason, "cannot write " + path + ": ");
        std::remove(path.c_str());
        return failure;
    }
    return {};
}
