#include "control/module_link.h"

#include "protocol/module_commands.h"
#include "protocol/module_output.h"

CModuleLink::CModuleLink(IReadingsSink& sink) : receive(sink) {}

bool CModuleLink::Open(int portNumber, std::string* error) {
    return port.Open(portNumber, kBaudRate, error);
}

bool CModuleLink::OpenDevice(const std::string& device, std::string* error) {
    return port.OpenDevice(device, kBaudRate, error);
}

void CModuleLink::Close() {
    port.Close();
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
    unsigned char buffer[kReadChunk];
    int n = wait ? port.Read(buffer, kReadChunk) : port.ReadBuffered(buffer, kReadChunk);
    int total = 0;
    for (int chunk = 1; n > 0; ++chunk) {
        receive.Feed(buffer, n);
        total += n;
        // A short read found the port dry: another read would only say so again, a
        // system call per frame that a bridge of many ports feels.
        if (chunk == kMaxChunksPerPoll || n < kReadChunk) {
            break;
        }
        n = port.ReadBuffered(buffer, kReadChunk);
    }
    return total;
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
}

bool CModuleLink::Send(const std::string& line) {
    return port.Write(line.c_str()) == static_cast<int>(line.size());
}
