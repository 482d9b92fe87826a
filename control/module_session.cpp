#include "control/module_session.h"

#include <algorithm>
#include <utility>

#include "protocol/module_identity.h"

namespace {

// What the line carries to the module: 9600 baud, ten bits a byte.
constexpr double kLineBytesPerS = CModuleLink::kBaudRate / 10.0;
// A burst is over when its output has had no new value for this long.
constexpr double kBurstOverS = 0.25;

}  // namespace

CModuleSession::CModuleSession(CPortTarget where, IModuleSessionEvents& sessionEvents)
    : port(std::move(where)), events(sessionEvents) {}

double CModuleSession::Since(Clock::time_point at) {
    return std::chrono::duration<double>(Clock::now() - at).count();
}

std::string CModuleSession::MergedText(const CModuleOutput& output, long count) {
    // 1999 as 1,999: a count a person reads at a glance.
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits + (count == 1 ? " command for " : " commands for ") +
           (output.kind == CModuleOutput::EKind::Relay ? "relay " + std::to_string(output.number)
                                                       : std::string("the PWM")) +
           " merged; sent the last";
}

void CModuleSession::Forget() {
    hasFrame = false;
    pending = CModuleOutput::Unknown();
    merged = {};
    written = CModuleOutput::Unknown();
}

bool CModuleSession::Command(const CModuleOutput& output, int value) {
    if (!IsOpen() || !output.Takes(value)) {
        return false;
    }
    const std::size_t slot = output.Index();
    if (pending[slot] >= 0) {
        ++merged[slot];
    } else {
        queuedAt[slot] = ++queued;
    }
    pending[slot] = value;
    lastCommand[slot] = Clock::now();
    Flush();
    return true;
}

bool CModuleSession::Write(const CModuleOutput& output, int value) {
    return output.kind == CModuleOutput::EKind::Relay ? link.SetRelay(output.number, value != 0)
                                                      : link.SetPwm(value);
}

void CModuleSession::Flush() {
    while (IsOpen()) {
        // The output that has waited longest goes first: a write of several relays
        // reaches the module in its order.
        std::size_t slot = kOutputs;
        for (std::size_t i = 0; i < kOutputs; ++i) {
            const CModuleOutput& output = CModuleOutput::All()[i];
            if (pending[i] < 0 && merged[i] > 0 && Since(lastCommand[i]) >= kBurstOverS) {
                events.OnMerged(output, std::exchange(merged[i], 0));
            }
            if (pending[i] >= 0 && (slot == kOutputs || queuedAt[i] < queuedAt[slot])) {
                slot = i;
            }
        }
        if (slot == kOutputs || Clock::now() < lineFree) {
            return;
        }
        const CModuleOutput& output = CModuleOutput::All()[slot];
        const int value = std::exchange(pending[slot], -1);
        if (!Write(output, value)) {
            // The port failed under the write: Work finds it gone.
            continue;
        }
        written[slot] = value;
        const auto lineS = static_cast<double>(output.Command(value).size()) / kLineBytesPerS;
        lineFree = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(lineS));
        events.OnWritten(output, value);
    }
}

CFailure CModuleSession::Open() {
    lastTry = Clock::now();
    return port.Open(link);
}

void CModuleSession::Begin() {
    // The frame under way is partial; what the module said before the open was
    // discarded by the port.
    skipNext = true;
    heardSinceOpen = false;
    silent = false;
    named = false;
    Forget();
    lastFrame = Clock::now();
    lastInfoRequest = Clock::now();
}

void CModuleSession::Connect() {
    Begin();
    link.Connect();
}

void CModuleSession::AskIdentity() {
    Begin();
    link.ResetAll();
    link.RequestInfo();
}

void CModuleSession::Close() {
    link.Close();
}

void CModuleSession::OnFrameEnded(const CTelemetryRecord& frame) {
    if (skipNext) {
        skipNext = false;
        return;
    }
    lastFrame = Clock::now();
    latest = frame;
    hasFrame = true;
    if (silent) {
        silent = false;
        events.OnSpeaking();
    }
    events.OnFrame(frame);
}

double CModuleSession::DueInS() const {
    constexpr double kNothing = 3600.0;
    if (!link.IsOpen()) {
        return reopening ? std::max(0.0, kReopenS - Since(lastTry)) : kNothing;
    }
    double due = silent ? kNothing : kSilenceS - Since(lastFrame);
    if (!named) {
        due = std::min(due, kIdentityRetryS - Since(lastInfoRequest));
    }
    for (std::size_t i = 0; i < kOutputs; ++i) {
        if (pending[i] >= 0) {
            due = std::min(due, std::chrono::duration<double>(lineFree - Clock::now()).count());
        } else if (merged[i] > 0) {
            due = std::min(due, kBurstOverS - Since(lastCommand[i]));
        }
    }
    return std::max(0.0, due);
}

void CModuleSession::Work(bool wait) {
    if (!link.IsOpen()) {
        if (reopening && Since(lastTry) >= kReopenS) {
            // Said once, when the host first opened it: a port that stays away is no news.
            if (!Open().Failed()) {
                Connect();
                reopened = true;
                events.OnReopened();
            }
        }
        return;
    }
    const int read = wait ? link.Poll() : link.PollNow();
    if (read > 0 && !heardSinceOpen) {
        heardSinceOpen = true;
        if (reopened) {
            // A device path may open before its module is there: back only once it
            // speaks.
            reopened = false;
            events.OnBack();
        }
    }
    for (EReceived news = link.Next(); news != EReceived::Nothing; news = link.Next()) {
        if (news == EReceived::Frame) {
            OnFrameEnded(link.Frame());
        } else if (news == EReceived::Identity && !named) {
            named = true;
            events.OnIdentity(link.Identity());
        }
    }
    if (link.IsGone()) {
        link.Close();
        lastTry = Clock::now();
        Forget();
        events.OnLost();
        return;
    }
    Flush();
    if (!named && Since(lastInfoRequest) >= kIdentityRetryS) {
        // A module still waking up may have missed the requests of the connect.
        link.RequestInfo();
        lastInfoRequest = Clock::now();
    }
    if (!silent && Since(lastFrame) >= kSilenceS) {
        silent = true;
        events.OnSilent();
    }
}

namespace {

// "5 s", "1.5 s": a time as the console says it.
std::string SecondsText(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text + " s";
}

}  // namespace

std::string CModuleSession::ReopenEvery() {
    return kReopenS == 1.0 ? std::string("every second") : "every " + SecondsText(kReopenS);
}

std::string CModuleSession::SilenceFor() {
    return SecondsText(kSilenceS);
}
