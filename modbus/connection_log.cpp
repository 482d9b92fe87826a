/*
 * Connected opens a one-minute window or counts into it, and Tick ends a quiet window or reports a
 * busy one and restarts it. In verbose mode no window opens, so Tick and DueInS have nothing to
 * do.
 */
#include "modbus/connection_log.h"

#include <utility>

CConnectionLog::CConnectionLog(bool loud, std::function<void(const std::string&)> sayLine)
    : verbose(loud), say(std::move(sayLine)) {}

void CConnectionLog::Connected(const std::string& address, Clock::time_point now) {
    if (verbose) {
        say("Modbus client " + address + " connected");
        return;
    }
    // Settles a window that has run out first: else a client after a quiet minute would be
    // counted, not said.
    Tick(now);
    if (!open) {
        say("Modbus client " + address + " connected");
        open = true;
        since = now;
        connections = 0;
        addresses.clear();
        return;
    }
    // The opening connect is not counted: three from one address within a minute give its line,
    // then "2 connections from 1 address".
    ++connections;
    addresses.insert(address);
}

void CConnectionLog::Left(const std::string& address, const std::string& why) {
    if (verbose) {
        say("Modbus client " + address + " left" + (why.empty() ? "" : " (" + why + ")"));
    }
}

void CConnectionLog::Tick(Clock::time_point now) {
    if (!open || now < since + kWindow) {
        return;
    }
    if (connections == 0) {
        open = false;  // a quiet minute: the next client is a line again
        return;
    }
    say("Modbus: " + std::to_string(connections) +
        (connections == 1 ? " connection" : " connections") + " from " +
        std::to_string(addresses.size()) + (addresses.size() == 1 ? " address" : " addresses") +
        " in the last minute");
    // The next minute counts on from here.
    since = now;
    connections = 0;
    addresses.clear();
}

double CConnectionLog::DueInS(Clock::time_point now) const {
    if (!open) {
        return 3600.0;
    }
    // Negative when Tick is overdue; the gateway clamps it to 0.
    return std::chrono::duration<double>(since + kWindow - now).count();
}
