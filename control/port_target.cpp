#include "control/port_target.h"

#include "control/module_link.h"
#include "protocol/com_port.h"

CPortTarget CPortTarget::Com(int comNumber) {
    CPortTarget port;
    port.number = comNumber;
    return port;
}

CPortTarget CPortTarget::Device(const std::string& path) {
    CPortTarget port;
    port.device = path;
    return port;
}

std::string CPortTarget::Label() const {
    return device.empty() ? CComPort::Label(number) : device;
}

bool CPortTarget::Open(CModuleLink& link, std::string* error) const {
    std::string why;
    const bool opened = device.empty() ? link.Open(number, &why) : link.OpenDevice(device, &why);
    if (!opened && why == CSerialPort::kInUse) {
        *error = Label() + " is " + why;
    } else if (!opened) {
        const std::string where =
            device.empty() ? Label() + " (" + CSerialPort::DeviceName(number) + ")" : device;
        *error = "cannot open " + where + ": " + why;
    }
    return opened;
}
