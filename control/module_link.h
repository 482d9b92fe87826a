#pragma once

#include <functional>
#include <string>

#include "protocol/receive_path.h"
#include "serial/serial_port.h"

class IReadingsSink;

// The module on its serial line: the port, and the receive path that turns what the
// port delivers into frames for a sink. What the window's controller and the command
// line share; it shows nothing and remembers nothing. Used from one thread.
//
// Closed at construction. Open or OpenDevice opens the port at 9600 8N1; Close (or
// destruction) closes it. Writes while closed send nothing and return false. The
// sink must outlive the link; its calls come from inside Poll.
class CModuleLink {
public:
    static constexpr int kBaudRate = 9600;
    static constexpr int kReadChunk = 256;
    // One poll reads at most this many chunks, so that it stays short on a port that
    // never runs dry; the module's 960 bytes a second fit in four.
    static constexpr int kMaxChunksPerPoll = 16;

    explicit CModuleLink(IReadingsSink& sink);
    CModuleLink(const CModuleLink&) = delete;
    CModuleLink& operator=(const CModuleLink&) = delete;

    // COM portNumber, as CSerialPort names it, with what the device had buffered
    // discarded. False when it does not open, with *error (when given) saying why, as
    // CSerialPort::Open does.
    bool Open(int portNumber, std::string* error = nullptr);
    bool OpenDevice(const std::string& device, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return port.IsOpen(); }
    // The device has gone away (see CSerialPort::IsGone): Close, then Open again.
    bool IsGone() const { return port.IsGone(); }
    // The port itself, for a wait on several (control/port_wait.h).
    const CSerialPort& Serial() const { return port; }

    // Starts a connection on the open port: forgets everything (ResetAll), then asks
    // for the identity three times, around the start of the data stream. No answer
    // is awaited: a module still waking up may miss a request, and whichever answer
    // comes, Poll takes it. afterFirstRequest, when given, runs right after the first
    // request: the window starts its poll timer there.
    void Connect(const std::function<void()>& afterFirstRequest = {});
    // Hands what the port holds, within kMaxChunksPerPoll chunks, to the receive path.
    // Only the first read may wait, at most 500 ms. Returns the bytes read.
    int Poll();
    // The same, but never waits: 0 at once when nothing is buffered. For a program
    // that serves several ports in turn.
    int PollNow();
    // Asks for the identity once more. True when the whole line went out.
    bool RequestInfo();
    // number 1 to 4, position 0 to 100 (CModuleOutput). True when the whole command line
    // went out; false, with nothing sent, for an output the module does not have.
    bool SetRelay(int number, bool on);
    bool SetPwm(int position);

    const CModuleIdentity& Identity() const { return receive.identity; }
    const CTelemetryRecord& Record() const { return receive.record; }
    // Forgets the readings, the input states, the identity and any half line.
    void ResetAll();

private:
    bool Send(const std::string& line);
    int Drain(bool wait);

    CSerialPort port;
    CReceivePath receive;
};
