/*
 * Loads and replaces the users file through C streams, opened in binary mode so that line ends
 * stay as they are. Read sets *text only when the whole file came through. Write fills a sibling
 * file, closes it and then moves it over the old one.
 */
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "web/users_file.h"

CFailure users_file::Read(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return CFailure::FromErrno(errno, "cannot read the users file " + path + ": ");
    }
    std::string read;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        read.append(buffer, n);
    }
    // fread gives 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return {CFailure::EKind::Io, "cannot read the users file " + path};
    }
    *text = std::move(read);
    return {};
}

CFailure users_file::Write(const std::string& path, const std::string& text) {
    const std::string next = path + ".new";
    std::remove(next.c_str());
    FILE* file = std::fopen(next.c_str(), "wbx");
    if (file == nullptr) {
        return CFailure::FromErrno(errno, "cannot write " + next + ": ");
    }
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    // fclose stands first in the test so that the file is closed even when writing failed; an open
    // one could be neither removed nor moved.
    if (std::fclose(file) != 0 || !written) {
        std::remove(next.c_str());
        return {CFailure::EKind::Io, "cannot write " + next};
    }
    if (!MoveFileExA(next.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::remove(next.c_str());
        return {CFailure::EKind::Io,
                "cannot replace " + path + " (error " + std::to_string(GetLastError()) + ")"};
    }
    return {};
}
