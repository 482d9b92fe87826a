#pragma once

#include <cstdio>
#include <string>

#include "protocol/failure.h"

// What a log file needs of its platform.
namespace output_file {

// Opens path for writing only when it does not exist yet, in one step, so that no
// file is ever overwritten: *file the caller's to close. A failure when it exists
// (Exists) or cannot be made, saying why after "cannot create PATH: "; nothing is then
// left behind. The stream is binary: rows end in LF on every platform.
CFailure CreateNew(const std::string& path, FILE** file);
// Standard output without line-end translation, for CSV with LF line ends. Does
// nothing where there is no such translation (POSIX).
void UseBinaryStdout();
// The size of the regular file behind stream; false for a pipe, a terminal or a
// device, which have none.
bool FileSize(FILE* stream, long long* size);
// Cuts the regular file behind stream back to size. False when it cannot.
bool CutTo(FILE* stream, long long size);

}  // namespace output_file
