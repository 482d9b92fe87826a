#pragma once

#include <string>
#include <utility>

// What went wrong, as the rooms beneath the programs report it: a kind a program acts
// on (wait for a port that is not there yet, never for one in use) and a detail in
// words for a person. The command line prints the detail, the window's boxes show it,
// and cli/exit_status.h maps a failure to the exit status.
class CFailure {
public:
    enum class EKind {
        None,      // nothing went wrong
        NotThere,  // no such device, file or folder
        InUse,     // another program holds it
        Refused,   // not allowed, or not ours to touch: permissions, a file of another kind
        Exists,    // there already, and never replaced: a file that would be overwritten
        Io,        // reading or writing failed
        Invalid,   // input that is not what it must be: a command line, a request, a message
    };

    CFailure() = default;
    CFailure(EKind what, std::string words) : kind(what), detail(std::move(words)) {}

    // What an errno value says, in the C library's words after `context` (which,
    // when given, ends in ": "). EBUSY is InUse.
    static CFailure FromErrno(int value, const std::string& context = {});

    bool Failed() const { return kind != EKind::None; }

    EKind kind = EKind::None;
    // One line, no trailing full stop: "COM7 is in use by another program".
    std::string detail;
};
