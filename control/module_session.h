#pragma once

#include <array>
#include <chrono>
#include <string>

#include "control/module_link.h"
#include "control/port_target.h"
#include "protocol/module_output.h"
#include "protocol/telemetry_record.h"

class CModuleIdentity;

// What a module session tells the program that serves the module, from inside
// CModuleSession::Work, in the order it happens.
class IModuleSessionEvents {
public:
    virtual ~IModuleSessionEvents() = default;

    // Work opened the port (again, after a loss or a failed Open) and connected. Nothing
    // known of the module from before holds: its identity is asked anew, and outputs
    // it had may be off (it may have restarted).
    virtual void OnReopened() {}
    // The first bytes came after Work opened the port: the module is back.
    virtual void OnBack() {}
    // A whole frame, as its closing TIME line arrived: never the partial frame that
    // was under way when the port opened. `frame` holds only during the call.
    virtual void OnFrame(const CTelemetryRecord& frame) = 0;
    // The module named itself, the first time since the port opened.
    virtual void OnIdentity(const CModuleIdentity& identity) { (void)identity; }
    // No whole frame for kSilenceS while the port is open, once; then OnSpeaking with
    // the next frame.
    virtual void OnSilent() {}
    virtual void OnSpeaking() {}
    // The device went away (an adapter pulled). The port is closed; with reopening on,
    // Work opens it again every kReopenS.
    virtual void OnLost() {}
    // A command went out on the line: output is now at value.
    virtual void OnWritten(const CModuleOutput& output, int value) {
        (void)output;
        (void)value;
    }
    // A burst for output is over (its last value written, none new for a quarter of a
    // second): count of its values came while the line was busy and were replaced,
    // unsent, by a later one. Once a burst.
    virtual void OnMerged(const CModuleOutput& output, long count) {
        (void)output;
        (void)count;
    }
};

// One module on its port, for a program that serves it for long (watch and log, the
// MQTT bridge): opens the port, connects as the window does (asking the identity
// three times around the start of the stream), drops the partial first frame after
// every open, says when the module falls silent for 5 s and when it speaks again, and
// when the port is lost; then, when asked to, opens it again once a second. It asks
// for the identity again every second until the module names itself. The retry
// policy is written here once; its users only say what an event means to them.
//
// Commands wait in one slot per output and go out no faster than the line carries
// them: a value that comes while its output waits replaces the one waiting, so a
// burst ends in its last value, soon, and what waits never grows. What the session
// knows (the latest frame, the outputs' values) is what the module has said or been
// sent since the port last opened; the front-ends publish that and nothing older.
//
// Not open at construction: call Open and Connect, then Work in a loop (from one
// thread; the events come from inside Work). Close, or destruction, closes the port.
class CModuleSession {
public:
    static constexpr double kSilenceS = 5.0;
    static constexpr double kReopenS = 1.0;
    static constexpr double kIdentityRetryS = 1.0;
    // The console's words for these, made from them: "every second" (kReopenS), "5 s"
    // (kSilenceS). Every front-end's line about a port's life says them so.
    static std::string ReopenEvery();
    static std::string SilenceFor();

    // events must outlive the session.
    CModuleSession(CPortTarget port, IModuleSessionEvents& events);
    CModuleSession(const CModuleSession&) = delete;
    CModuleSession& operator=(const CModuleSession&) = delete;

    // Opens the port, sending nothing yet. A failure saying why when it does not open,
    // its detail naming the device (see CPortTarget::Open).
    CFailure Open();
    // Connects on the open port: asks for the identity and the stream. From then on
    // Work opens and connects again by itself after a loss, when reopening is on.
    void Connect();
    // Asks for the identity alone on the open port, starting no stream (for a program
    // that only wants to know which module it is): Work asks again every
    // kIdentityRetryS until OnIdentity.
    void AskIdentity();
    // Whether Work opens the port again after a loss, or after a failed Open.
    void ReopenAfterLoss(bool reopen) { reopening = reopen; }
    // One turn: hands what the port holds to the receive path (waiting up to 500 ms
    // for the first byte when wait), then watches for silence, loss and the identity,
    // and opens a lost port again when it is time.
    void Work(bool wait);
    void Close();

    bool IsOpen() const { return link.IsOpen() && !link.IsGone(); }
    const CPortTarget& Port() const { return port; }
    const CModuleIdentity& Identity() const { return link.Identity(); }
    // Asks for the identity now, besides the retries. False when the port is closed.
    bool RequestInfo() { return link.RequestInfo(); }
    // Sets an output: written at once when the line is free, else at Work's turn when
    // it is (OnWritten says when). False, with nothing queued, when the port is
    // closed or output does not take value.
    bool Command(const CModuleOutput& output, int value);
    // The port, for a wait on several (control/port_wait.h).
    const CSerialPort& Serial() const { return link.Serial(); }
    // Seconds until Work has something to do that no byte from the module starts: a
    // command to write once the line is free, a reopen, an identity request, the
    // silence check. A program that waits for the ports waits no longer than this.
    double DueInS() const;
    // Whether a value for output waits for the line.
    bool Pending(const CModuleOutput& output) const { return pending[output.Index()] >= 0; }
    // The value last written to output since the port opened; -1 when none was, and
    // so the module's output is not known (it may have restarted with it off).
    int Written(const CModuleOutput& output) const { return written[output.Index()]; }

    // What a front-end says of a merged burst (OnMerged): "1,999 commands for relay 1
    // merged; sent the last".
    static std::string MergedText(const CModuleOutput& output, long count);

    // The latest whole frame since the port opened; null before the first.
    const CTelemetryRecord* LatestFrame() const { return hasFrame ? &latest : nullptr; }
    // Seconds since the latest frame came (since the open, before the first).
    double FrameAgeS() const { return Since(lastFrame); }
    // The port is open and a frame came within kSilenceS.
    bool Online() const { return IsOpen() && hasFrame && !silent; }

private:
    using Clock = std::chrono::steady_clock;

    // A frame finished; the input states come with each, so no user of a session
    // needs their changes on their own.
    void OnFrameEnded(const CTelemetryRecord& frame);
    static double Since(Clock::time_point at);
    // What Connect and AskIdentity start from: nothing known of the module.
    void Begin();
    // Writes what waits, when the line has carried what went before.
    void Flush();
    bool Write(const CModuleOutput& output, int value);
    // What the session knew of the module before this open no longer holds.
    void Forget();

    CPortTarget port;
    IModuleSessionEvents& events;
    CModuleLink link;
    bool reopening = false;
    bool skipNext = true;         // the frame under way when the port opened
    bool heardSinceOpen = false;  // a byte since the last open
    bool silent = false;
    bool named = false;
    bool reopened = false;  // opened again by Work, and not heard from yet
    Clock::time_point lastFrame = Clock::now();
    Clock::time_point lastTry = Clock::now();
    Clock::time_point lastInfoRequest = Clock::now();
    bool hasFrame = false;
    CTelemetryRecord latest;
    // One slot per row of the outputs table, at the row's Index().
    static constexpr std::size_t kOutputs = CModuleOutput::kCount;
    CModuleOutput::CValues pending = CModuleOutput::Unknown();
    std::array<long, kOutputs> merged = {};
    CModuleOutput::CValues written = CModuleOutput::Unknown();
    std::array<Clock::time_point, kOutputs> lastCommand = {};
    // When each waiting value was queued: Flush writes the oldest first. A value that
    // replaces a waiting one keeps its place.
    std::array<unsigned long long, kOutputs> queuedAt = {};
    unsigned long long queued = 0;
    Clock::time_point lineFree = Clock::now();
};
