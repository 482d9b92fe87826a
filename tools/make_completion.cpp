// Prints nimla-cli's bash completion, made from its command table: the build writes
// it for the Debian package, so that a new command or option is completed without a
// second list to keep.

#include <cstdio>

#include "cli/cli_request.h"

int main() {
    return std::fputs(CliCompletion().c_str(), stdout) < 0 ? 1 : 0;
}
