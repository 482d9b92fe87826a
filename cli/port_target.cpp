#include "cli/port_target.h"

#include "control/module_link.h"
#include "serial/com_port.h"

CPortTarget CPortTarget::Com(int number) {
    CCliRequest::CPort port;
    port.number = number;
    return CPortTarget(port);
}

std::string CPortTarget::Label() const {
    return given.device.empty() ? CComPort::Label(given.number) : given.device;
}

bool CPortTarget::Open(CModuleLink& link, std::string* error) const {
    std::string why;
    const bool opened =
        given.device.empty() ? link.Open(given.number, &why) : link.OpenDevice(given.device, &why);
    if (!opened && why == CSerialPort::kInUse) {
        *error = Label() + " is " + why;
    } else if (!opened) {
        const std::string where = given.device.empty()
                                      ? Label() + " (" + CSerialPort::DeviceName(given.number) + ")"
                                      : given.device;
        *error = "cannot open " + where + ": " + why;
    }
    return opened;
}
