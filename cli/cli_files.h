#pragma once

#include <string>

#include "protocol/failure.h"

// The files nimla-cli reads or writes whole: the bridge's password and CA files, the
// log that plot reads and the page it writes. Each failure says the system's reason
// after the file's name; the caller says what the file was for.
namespace cli_files {

// The whole file. "PATH: reason" when it cannot be read (NotThere, Refused, Io).
CFailure ReadWhole(const std::string& path, std::string* text);

// bytes in a new file at path, never over a file that is there (Exists, "cannot create
// PATH: File exists"). Nothing is left behind when it fails.
CFailure WriteNew(const std::string& path, const std::string& bytes);

}  // namespace cli_files
