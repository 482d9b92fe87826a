#pragma once

#include <string>

#include "protocol/failure.h"

// The users file on disk: read as the page's program reads it, written whole by
// web-user. It holds password hashes, so it is the owner's alone:
// - POSIX: a file that others than its owner may read or write is refused, as ssh
//   refuses a private key (Refused, saying how to mend it: chmod 600); a new file is
//   made with mode 600, and a changed one keeps its owner.
// - Windows: its folder's permissions are taken as they are (the service's folder
//   under ProgramData is the administrators' and the system's).
namespace users_file {

// The whole file. NotThere, Refused or Io when it cannot be read or is not private.
CFailure Read(const std::string& path, std::string* text);
// Replaces the file with text in one step (a new file beside it, then renamed over
// it), so that a reader never sees half of it and a failed write leaves the old one.
CFailure Write(const std::string& path, const std::string& text);

}  // namespace users_file
