#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "web/web_users.h"

// Who is logged in to the page: a session a login opens, named by a random token that
// the session cookie carries, ending kLifetime after the login or at logout; and the
// failed logins of each address, of which kFailures within kFailureWindow make that
// address wait kFailureWindow before it may try again.
//
// The clock is given, so that a test can move it. Used from one thread.
class CWebSessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::hours kLifetime{12};
    static constexpr int kFailures = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};

    struct CSession {
        std::string user;
        CWebUsers::ERole role = CWebUsers::ERole::Viewer;
        Clock::time_point ends;
    };

    // A new session for user: its token (64 hex digits from OpenSSL's random bytes).
    std::string Open(const CWebUsers::CUser& user, Clock::time_point now);
    // The session of token; null when there is none or it has ended.
    const CSession* Find(const std::string& token, Clock::time_point now);
    void Close(const std::string& token);
    // Ends the sessions of a user no longer in the users file, or whose role changed.
    void CloseUser(const std::string& user);

    // Whether address must wait before it may try to log in; then *waitS says how long.
    bool Barred(const std::string& address, Clock::time_point now, int* waitS);
    void Failed(const std::string& address, Clock::time_point now);
    void Succeeded(const std::string& address);

private:
    void Expire(Clock::time_point now);

    std::map<std::string, CSession> sessions;
    struct CFailures {
        std::deque<Clock::time_point> at;
        Clock::time_point barredUntil{};
    };
    std::map<std::string, CFailures> failures;
};
