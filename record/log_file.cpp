#include "record/log_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "record/frame_writer.h"
#include "record/output_file.h"

namespace {

constexpr std::size_t kRowBuffer = 1 << 16;

}  // namespace

void CLogFile::CClose::operator()(FILE* stream) const {
    if (stream == stdout) {
        std::fflush(stream);
    } else {
        std::fclose(stream);
    }
}

CFailure CLogFile::Open(const std::string& path, bool append) {
    using EKind = CFailure::EKind;
    file.reset();
    std::unique_ptr<FILE, CClose> opened;
    bool writeHeader = true;
    const std::string name = path == "-" ? "standard output" : path;
    std::error_code ignored;
    if (path == "-") {
        output_file::UseBinaryStdout();
        opened.reset(stdout);
    } else if (std::filesystem::is_directory(path, ignored)) {
        return CFailure(EKind::Refused, path + " is a directory; give the name of a file");
    } else if (FILE* existing = append ? std::fopen(path.c_str(), "rb") : nullptr) {
        char first[512] = {};
        const bool read = std::fgets(first, sizeof first, existing) != nullptr;
        std::fclose(existing);
        if (read && CFrameWriter::CsvHeader().compare(first) != 0) {
            return CFailure(EKind::Refused,
                            path + " does not start with the header of a Nimla log; left as it is");
        }
        opened.reset(std::fopen(path.c_str(), "ab"));
        if (!opened) {
            return CFailure::FromErrno(errno, "cannot append to " + path + ": ");
        }
        // An empty file gets its header, as a new one does.
        writeHeader = !read;
    } else {
        FILE* made = nullptr;
        if (const CFailure failure = output_file::CreateNew(path, &made); failure.Failed()) {
            return failure.kind == EKind::Exists && !append
                       ? CFailure(EKind::Refused, path + " exists; give --append to add rows to it")
                       : failure;
        }
        opened.reset(made);
    }
    std::setvbuf(opened.get(), nullptr, _IOFBF, kRowBuffer);
    if (writeHeader && (std::fputs(CFrameWriter::CsvHeader().c_str(), opened.get()) < 0 ||
                        std::fflush(opened.get()) != 0)) {
        return CFailure::FromErrno(errno, "cannot write " + name + ": ");
    }
    file = std::move(opened);
    return {};
}
