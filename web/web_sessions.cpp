/*
 * Keeps login sessions and failed logins in two maps held in memory, so a restart forgets both.
 * Open adds a session under a fresh token, and Find looks it up until it ends or is closed. Failed
 * counts an address's failures, Barred reports whether it must wait, and Succeeded forgets them.
 * Expired entries are dropped by the calls themselves, with the time the caller passes.
 */
#include "web/web_sessions.h"

#include <openssl/rand.h>

#include <cstdio>

std::string CWebSessions::Open(const CWebUsers::CUser& user, Clock::time_point now) {
    Expire(now);
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without random bytes no session is stored; Find refuses the empty token.
        return {};
    }
    std::string token;
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    sessions[token] = {user.name, user.role, now + kLifetime};
    return token;
}

const CWebSessions::CSession* CWebSessions::Find(const std::string& token, Clock::time_point now) {
    const auto found = sessions.find(token);
    if (token.empty() || found == sessions.end()) {
        return nullptr;
    }
    if (found->second.ends <= now) {
        sessions.erase(found);
        return nullptr;
    }
    return &found->second;
}

void CWebSessions::Close(const std::string& token) {
    sessions.erase(token);
}

void CWebSessions::CloseUser(const std::string& user) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        it = it->second.user == user ? sessions.erase(it) : std::next(it);
    }
}

void CWebSessions::Expire(Clock::time_point now) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        it = it->second.ends <= now ? sessions.erase(it) : std::next(it);
    }
    for (auto it = failures.begin(); it != failures.end();) {
        CFailures& f = it->second;
        while (!f.at.empty() && f.at.front() + kFailureWindow <= now) {
            f.at.pop_front();
        }
        // An address is forgotten only when it has neither recent failures nor a running bar.
        it = f.at.empty() && f.barredUntil <= now ? failures.erase(it) : std::next(it);
    }
}

// Rounds the wait up: 59.2 s left gives 60, never 0 while barred.
bool CWebSessions::Barred(const std::string& address, Clock::time_point now, int* waitS) {
    Expire(now);
    const auto found = failures.find(address);
    if (found == failures.end() || found->second.barredUntil <= now) {
        return false;
    }
    *waitS = static_cast<int>(
        std::chrono::ceil<std::chrono::seconds>(found->second.barredUntil - now).count());
    return true;
}

void CWebSessions::Failed(const std::string& address, Clock::time_point now) {
    CFailures& f = failures[address];
    f.at.push_back(now);
    while (!f.at.empty() && f.at.front() + kFailureWindow <= now) {
        f.at.pop_front();
    }
    // Failures at 0, 10, 20, 30 and 40 s bar until 100 s; clearing them starts the next count from
    // zero.
    if (static_cast<int>(f.at.size()) >= kFailures) {
        f.barredUntil = now + kFailureWindow;
        f.at.clear();
    }
}

void CWebSessions::Succeeded(const std::string& address) {
    failures.erase(address);
}
