#pragma once

#include <string>

#include "protocol/failure.h"

// The files that the bridge's options name, read as a run reads them and checked so by
// service install, so that a service that could not start is never registered. Each
// failure says the system's reason, after the file's name.
namespace bridge_files {

// --password-file: its first line, without a CR; the file may hold nothing else of use.
// NotThere, Refused or Io when it cannot be read.
CFailure ReadPassword(const std::string& file, std::string* password);

// --cafile: a PEM file with at least one CA certificate, as TLS takes it. NotThere,
// Refused or Io when it cannot be read; Refused too when it holds no certificate (a
// key given for it, say), which no retry would mend: a usage error.
CFailure CheckCaFile(const std::string& file);

}  // namespace bridge_files
