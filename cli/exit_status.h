#pragma once

// nimla-cli's exit status.
namespace exit_status {

constexpr int kDone = 0;
constexpr int kFailed = 1;  // the work failed: a port that does not open, a module gone
constexpr int kUsage = 2;   // the command line was wrong; nothing was opened or sent

}  // namespace exit_status
