#include "control/module_link.h"

#include <algorithm>
#include <cstring>

#include "protocol/module_commands.h"
#include "protocol/module_output.h"

CFailure CModuleLink::Open(int portNumber) {
    return port.Open(portNumber, kBaudRate);
}

CFailure CModuleLink::OpenDevice(const std::string& device) {
    return port.OpenDevice(device, kBaudRate);
}

void CModuleLink::Close() {
    port.Close();
    filled = handed = 0;
}

void CModuleLink::Connect(const std::function<void()>& afterFirstRequest) {
    ResetAll();
    Send(CModuleCommands::InfoRequest());
    if (afterFirstRequest) {
        afterFirstRequest();
    }
    Send(CModuleCommands::InfoRequest());
    Send(CModuleCommands::DataStreamOn());
    Send(CModuleCommands::InfoRequest());
}

int CModuleLink::Poll() {
    return Drain(true);
}

int CModuleLink::PollNow() {
    return Drain(false);
}

int CModuleLink::Drain(bool wait) {
    if (handed > 0) {
        std::memmove(buffer, buffer + handed, static_cast<std::size_t>(filled - handed));
        filled -= handed;
        handed = 0;
    }
    int want = std::min(kReadChunk, kTurnBytes - filled);
    if (want == 0) {
        return 0;
    }
    int n = wait ? port.Read(buffer + filled, want) : port.ReadBuffered(buffer + filled, want);
    int total = 0;
    for (int chunk = 1; n > 0; ++chunk) {
        filled += n;
        total += n;
        want = std::min(kReadChunk, kTurnBytes - filled);
        // A short read found the port dry: another read would only say so again, a
        // system call per frame that a bridge of many ports feels.
        if (chunk == kMaxChunksPerPoll || n < kReadChunk || want == 0) {
            break;
        }
        n = port.ReadBuffered(buffer + filled, want);
    }
    return total;
}

EReceived CModuleLink::Next() {
    int took = 0;
    const EReceived news = receive.Take(buffer + handed, filled - handed, &took);
    handed += took;
    return news;
}

bool CModuleLink::RequestInfo() {
    return Send(CModuleCommands::InfoRequest());
}

bool CModuleLink::SetRelay(int number, bool on) {
    const CModuleOutput* relay = CModuleOutput::Relay(number);
    return relay != nullptr && Send(relay->Command(on ? 1 : 0));
}

bool CModuleLink::SetPwm(int position) {
    const CModuleOutput& pwm = CModuleOutput::Pwm();
    return pwm.Takes(position) && Send(pwm.Command(position));
}

void CModuleLink::ResetAll() {
    receive.Reset();
    filled = handed = 0;
}

bool CModuleLink::Send(const std::string& line) {
    return port.Write(line.c_str()) == static_cast<int>(line.size());
}
