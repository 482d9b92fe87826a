#include "protocol/module_identity.h"

void CModuleIdentity::Reset() {
    matched = false;
    serialNumber[0] = '\0';
    firmware[0] = '\0';
}

std::string CModuleIdentity::InfoText() const {
    if (!matched) {
        return "Module: Unknown\r\nSN: ??\r\nFW: ??\r\n";
    }
    std::string text = "Module: Lu-Sen\r\nSN: ";
    text += serialNumber;
    text += "\r\nFW: ";
    text += firmware;
    text += "\r\n";
    return text;
}
