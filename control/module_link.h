#pragma once

#include <functional>
#include <string>

#include "protocol/receive_path.h"
#include "serial/serial_port.h"

// The module on its serial line: the port, and the receive path that turns what the
// port delivers into frames. What the window's controller and the command line
// share; it shows nothing and remembers nothing. Used from one thread.
//
// Closed at construction. Open or OpenDevice opens the port at 9600 8N1; Close (or
// destruction) closes it. Writes while closed send nothing and return false.
//
// Reading goes in turns: Poll (or PollNow) reads what the port holds, then Next hands
// out what those bytes finished, one at a time, until it returns Nothing. Nothing is
// called back; what a frame or an identity means is the caller's business.
class CModuleLink {
public:
    static constexpr int kBaudRate = 9600;
    static constexpr int kReadChunk = 256;
    // One poll reads at most this many chunks, so that it stays short on a port that
    // never runs dry; the module's 960 bytes a second fit in four.
    static constexpr int kMaxChunksPerPoll = 16;

    CModuleLink() = default;
    CModuleLink(const CModuleLink&) = delete;
    CModuleLink& operator=(const CModuleLink&) = delete;

    // COM portNumber, as CSerialPort names it, with what the device had buffered
    // discarded. A failure saying why when it does not open, as CSerialPort::Open says it.
    CFailure Open(int portNumber);
    CFailure OpenDevice(const std::string& device);
    void Close();
    bool IsOpen() const { return port.IsOpen(); }
    // The device has gone away (see CSerialPort::IsGone): Close, then Open again.
    bool IsGone() const { return port.IsGone(); }
    // The port itself, for a wait on several (control/port_wait.h).
    const CSerialPort& Serial() const { return port; }

    // Starts a connection on the open port: forgets everything (ResetAll), then asks
    // for the identity three times, around the start of the data stream. No answer
    // is awaited: a module still waking up may miss a request, and whichever answer
    // comes, Next hands it out. afterFirstRequest, when given, runs right after the first
    // request: the window starts its poll timer there.
    void Connect(const std::function<void()>& afterFirstRequest = {});
    // Reads what the port holds, within kMaxChunksPerPoll chunks, for Next to hand out.
    // Only the first read may wait, at most 500 ms. Returns the bytes read. Bytes of
    // the turn before that Next has not handed out yet stay, ahead of the new ones;
    // a poll reads only into the room they leave.
    int Poll();
    // The same, but never waits: 0 at once when nothing is buffered. For a program
    // that serves several ports in turn.
    int PollNow();
    // What the bytes read so far finished next: a Frame (Frame() holds it until the
    // next call), a change of the Inputs (Record() holds them), the module's Identity;
    // Nothing when all of them are handed out.
    EReceived Next();
    // Hands out everything the bytes read so far finished, for a caller that needs
    // only what they leave in Record() and Identity().
    void Skip() {
        while (Next() != EReceived::Nothing) {
        }
    }
    // Asks for the identity once more. True when the whole line went out.
    bool RequestInfo();
    // number 1 to 4, position 0 to 100 (CModuleOutput). True when the whole command line
    // went out; false, with nothing sent, for an output the module does not have.
    bool SetRelay(int number, bool on);
    bool SetPwm(int position);

    const CModuleIdentity& Identity() const { return receive.identity; }
    // The frame under way and the input states as they stand.
    const CTelemetryRecord& Record() const { return receive.record; }
    // The frame that the latest Frame from Next finished.
    const CTelemetryRecord& Frame() const { return receive.frame; }
    // Forgets the readings, the input states, the identity, any half line and the
    // bytes read but not handed out.
    void ResetAll();

private:
    static constexpr int kTurnBytes = kMaxChunksPerPoll * kReadChunk;

    bool Send(const std::string& line);
    int Drain(bool wait);

    CSerialPort port;
    CReceivePath receive;
    // A turn's bytes: buffer[handed .. filled) are read and not handed out yet.
    unsigned char buffer[kTurnBytes];
    int filled = 0;
    int handed = 0;
};
