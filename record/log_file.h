#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "protocol/failure.h"

// The CSV file of `log`, open for its rows; "-" is standard output. Owns the stream:
// it is closed (standard output only flushed) when the log file goes.
//
// Without append a file that exists is an error and stays untouched; with it, rows go
// under the existing header, a missing or empty file gets the header, and a file that
// starts with anything else is refused, untouched. A new file gets the header at
// once. Every row fits the stream's buffer, so that each flush writes it whole.
class CLogFile {
public:
    // A failure saying why, its detail naming the file; the log file then holds no
    // stream. A file that is refused untouched (one that exists without append, one
    // that is no Nimla log, a folder) is Refused.
    CFailure Open(const std::string& path, bool append);
    // Null until Open succeeded.
    FILE* Stream() const { return file.get(); }

private:
    struct CClose {
        void operator()(FILE* stream) const;
    };
    std::unique_ptr<FILE, CClose> file;
};
