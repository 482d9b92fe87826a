#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "2026-12-16T10:20:30.123Z": a host clock reading, ms since 1970 (UTC), as the CSV,
// the watch line and the MQTT state write it. No time zone is involved.
std::string IsoTime(std::int64_t msSince1970);
// The reverse: exactly that form, 24 characters, with a real date and time of day.
// False, *msSince1970 untouched, for anything else. Allocates nothing.
bool ReadIsoTime(std::string_view text, std::int64_t* msSince1970);
// The host's clock now, in ms since 1970 (UTC): what a row's host_time records.
std::int64_t HostNowMs();
