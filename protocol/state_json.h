#pragma once

#include <cstdint>
#include <string>

class CTelemetryRecord;

// A frame as JSON, as every front-end that publishes one writes it (the MQTT state, the
// web page's stream and API), and the module's own texts made fit for JSON.
namespace state_json {

// {"host_time":"2026-12-16T10:20:30.123Z","module_time":41,"temp1":21.500,...}: the
// CSV row's fields, names and texts; a reading beyond float's range is null.
std::string Of(const CTelemetryRecord& record, std::int64_t hostMs);

// The module's texts are 8-bit as received; JSON wants UTF-8. Each byte above 0x7F
// is taken as the Latin-1 character it names, so any serial number gives valid JSON.
std::string Utf8(const char* text);

}  // namespace state_json
