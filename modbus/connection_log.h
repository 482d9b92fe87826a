#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

// What the gateway says of its clients' comings and goings. A SCADA that connects for
// each poll would otherwise write two lines a poll: so a client that connects after
// none has for a minute is one line, and while clients come and go one summary a
// minute says how many connections came from how many addresses. verbose gives a line
// for each connect and leave instead. A client refused is always a line of its own
// (the gateway says it, not this).
//
// The clock is given, so that a test can move it. Used from one thread.
class CConnectionLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};

    CConnectionLog(bool verbose, std::function<void(const std::string&)> say);

    void Connected(const std::string& address, Clock::time_point now);
    // why: empty for a client that closed its side; else what failed.
    void Left(const std::string& address, const std::string& why);
    // Says the summary when its minute is over; call at every turn.
    void Tick(Clock::time_point now);
    // Seconds until Tick has something to say; a large number when nothing waits.
    double DueInS(Clock::time_point now) const;

private:
    bool verbose;
    std::function<void(const std::string&)> say;
    bool open = false;  // a minute under way, since its first connect was said
    Clock::time_point since;
    long connections = 0;  // in the minute under way, after the one said
    std::set<std::string> addresses;
};
