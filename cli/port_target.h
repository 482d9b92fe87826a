#pragma once

#include <string>

#include "cli/cli_request.h"

class CModuleLink;

// The port a command works, and how its messages name it: COM n, or a device path.
class CPortTarget {
public:
    CPortTarget() = default;
    explicit CPortTarget(const CCliRequest::CPort& port) : given(port) {}
    static CPortTarget Com(int number);

    // "COM5", or the device path as given.
    std::string Label() const;
    // Opens it on the link. False when it does not open, with *error saying which
    // device and why in one line.
    bool Open(CModuleLink& link, std::string* error) const;

private:
    CCliRequest::CPort given;
};
