#pragma once

#include <string>

// What the module said about itself in its last INF line that named it "Lu-Sen".
// Filled only by CResponseParser; cleared only by the controller's reset.
class CModuleIdentity {
public:
    static constexpr int kSerialNumberLength = 32;
    static constexpr int kFirmwareLength = 8;

    bool matched = false;
    char serialNumber[kSerialNumberLength + 1] = {};  // zero-terminated, 8-bit as received
    char firmware[kFirmwareLength + 1] = {};          // zero-terminated, 8-bit as received

    // matched false, both texts empty.
    void Reset();
    // The info box text: the module's serial number and firmware once it has named itself,
    // the "Unknown" text before that.
    std::string InfoText() const;
};
