#include "cli/log_file.h"

#include <cerrno>
#include <cstring>

#include "cli/cli_platform.h"
#include "cli/frame_writer.h"

namespace {

constexpr std::size_t kRowBuffer = 1 << 16;

// The stream with a buffer that holds any row whole, and the header when it is new.
FILE* Ready(FILE* file, bool writeHeader, const std::string& path, std::string* error) {
    std::setvbuf(file, nullptr, _IOFBF, kRowBuffer);
    if (writeHeader && (std::fputs(CFrameWriter::kCsvHeader, file) < 0 || std::fflush(file) != 0)) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace

FILE* OpenLogFile(const std::string& path, bool append, std::string* error) {
    if (path == "-") {
        cli_platform::UseBinaryStdout();
        return Ready(stdout, true, "standard output", error);
    }
    if (append) {
        if (FILE* existing = std::fopen(path.c_str(), "rb")) {
            char first[512] = {};
            const bool read = std::fgets(first, sizeof first, existing) != nullptr;
            std::fclose(existing);
            if (read && std::strcmp(first, CFrameWriter::kCsvHeader) != 0) {
                *error = path + " does not start with the header of a nimla-cli log; left as it is";
                return nullptr;
            }
            FILE* file = std::fopen(path.c_str(), "ab");
            if (file == nullptr) {
                *error = "cannot append to " + path + ": " + std::strerror(errno);
                return nullptr;
            }
            // An empty file gets its header, as a new one does.
            return Ready(file, !read, path, error);
        }
    }
    bool exists = false;
    std::string reason;
    FILE* file = cli_platform::CreateNew(path, &exists, &reason);
    if (file == nullptr) {
        *error = exists && !append ? path + " exists; give --append to add rows to it"
                                   : "cannot create " + path + ": " + reason;
        return nullptr;
    }
    return Ready(file, true, path, error);
}
