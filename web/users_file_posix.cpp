/*
 * Loads and replaces the users file through POSIX calls, reporting trouble as a CFailure. Read
 * examines the file it has opened before it takes any bytes, and sets *text only on success. Write
 * fills a sibling named path plus ".new", flushes it and renames it over the old file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "web/users_file.h"

CFailure users_file::Read(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return CFailure::FromErrno(errno, "cannot read the users file " + path + ": ");
    }
    struct stat info {};
    // Asked of the open descriptor, not of the path, so the file examined is the one read below
    // even if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {CFailure::EKind::Refused, "the users file " + path + " is not a file"};
    }
    // Mode 0640 has the group's read bit and is refused; 0600 passes.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        return {CFailure::EKind::Refused,
                "the users file " + path +
                    " may be read or written by others than its owner; make it its owner's "
                    "alone: chmod 600 " +
                    path};
    }
    std::string read;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved before close, which may change errno.
            const int error = errno;
            close(fd);
            return CFailure::FromErrno(error, "cannot read the users file " + path + ": ");
        }
        if (n == 0) {
            break;
        }
        read.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    *text = std::move(read);
    return {};
}

CFailure users_file::Write(const std::string& path, const std::string& text) {
    const std::string next = path + ".new";
    // A leftover from an interrupted write would make O_EXCL fail below.
    unlink(next.c_str());
    const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return CFailure::FromErrno(errno, "cannot write " + next + ": ");
    }
    // The file keeps its owner (root changing the service user's file leaves it the
    // service's to read); a user who may not give it away keeps it his own.
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked: of 5000, 4096 may go first, and the next round sends
    // the other 904.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            close(fd);
            unlink(next.c_str());
            return CFailure::FromErrno(error, "cannot write " + next + ": ");
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes must be on disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int error = errno;
        unlink(next.c_str());
        return CFailure::FromErrno(error, "cannot write " + next + ": ");
    }
    if (rename(next.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(next.c_str());
        return CFailure::FromErrno(error, "cannot replace " + path + ": ");
    }
    return {};
}
