#include "control/port_target.h"

#include <utility>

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

std::string CPortTarget::DeviceName() const {
    return device.empty() ? CSerialPort::DeviceName(number) : device;
}

std::string CPortTarget::Label() const {
    return device.empty() ? CComPort::Label(number) : device;
}

CFailure CPortTarget::Open(CModuleLink& link) const {
    CFailure why = device.empty() ? link.Open(number) : link.OpenDevice(device);
    if (!why.Failed()) {
        return why;
    }
    if (why.kind == CFailure::EKind::InUse) {
        why.detail = Label() + " is " + why.detail;
    } else {
        const std::string where = device.empty() ? Label() + " (" + DeviceName() + ")" : device;
        why.detail = "cannot open " + where + ": " + why.detail;
    }
    return why;
}
