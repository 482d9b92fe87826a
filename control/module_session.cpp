#include "control/module_session.h"

#include <utility>

#include "protocol/module_identity.h"

CModuleSession::CModuleSession(CPortTarget where, IModuleSessionEvents& sessionEvents)
    : port(std::move(where)), events(sessionEvents), link(*this) {}

double CModuleSession::Since(Clock::time_point at) {
    return std::chrono::duration<double>(Clock::now() - at).count();
}

bool CModuleSession::Open(std::string* error) {
    lastTry = Clock::now();
    return port.Open(link, error);
}

void CModuleSession::Connect() {
    // The frame under way is partial; what the module said before the open was
    // discarded by the port.
    skipNext = true;
    heardSinceOpen = false;
    silent = false;
    named = false;
    lastFrame = Clock::now();
    lastInfoRequest = Clock::now();
    link.Connect();
}

void CModuleSession::Close() {
    link.Close();
}

void CModuleSession::ShowReadings(const CTelemetryRecord& record) {
    if (skipNext) {
        skipNext = false;
        return;
    }
    lastFrame = Clock::now();
    if (silent) {
        silent = false;
        events.OnSpeaking();
    }
    events.OnFrame(record);
}

void CModuleSession::Work(bool wait) {
    if (!link.IsOpen()) {
        if (reopening && Since(lastTry) >= kReopenS) {
            std::string ignored;
            if (Open(&ignored)) {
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
    if (!named && link.Identity().matched) {
        named = true;
        events.OnIdentity(link.Identity());
    }
    if (link.IsGone()) {
        link.Close();
        lastTry = Clock::now();
        events.OnLost();
        return;
    }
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
