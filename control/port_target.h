#pragma once

#include <string>

#include "protocol/failure.h"

class CModuleLink;

// The port a program works, and how its messages name it: COM n (see CComPort), or a
// device named by its path.
class CPortTarget {
public:
    CPortTarget() = default;
    static CPortTarget Com(int number);
    static CPortTarget Device(const std::string& path);

    int Number() const { return number; }  // 0 for a device path
    const std::string& DevicePath() const { return device; }
    // Whether a port is named (a default CPortTarget names none).
    bool Given() const { return number > 0 || !device.empty(); }
    // The device it opens: CSerialPort::DeviceName(n) for COM n, else the path.
    std::string DeviceName() const;
    // "COM5", or the device path as given.
    std::string Label() const;
    // Opens it on the link. A failure saying why when it does not open, its detail
    // naming the device in one line ("COM7 is in use by another program" when another
    // program holds it).
    CFailure Open(CModuleLink& link) const;

private:
    int number = 0;
    std::string device;
};
