#pragma once

#include <cstdio>
#include <string>

// Opens the CSV file of `log` for its rows; "-" is standard output. Without append a
// file that exists is an error and stays untouched; with it, rows go under the
// existing header, a missing file is made with its header, and a file that starts
// with anything else is refused, untouched. A new file gets the header at once.
// Null on failure, with *error naming the file and the reason.
FILE* OpenLogFile(const std::string& path, bool append, std::string* error);
