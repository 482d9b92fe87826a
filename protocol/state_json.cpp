/*
 * Builds a frame's JSON by walking the reading table, whose rows set the keys and their order, and
 * separately re-encodes 8-bit text as UTF-8.
 */
#include "protocol/state_json.h"

#include <cmath>

#include "protocol/iso_time.h"
#include "protocol/reading_field.h"

std::string state_json::Of(const CTelemetryRecord& record, std::int64_t hostMs) {
    // By hand, not through a JSON library: the numbers keep the CSV's fixed texts.
    std::string text = "{\"host_time\":\"" + IsoTime(hostMs) + "\"";
    for (const CReadingField& field : CReadingField::All()) {
        // host_time already stands before the first row, so a leading comma is right for each.
        text += ",\"";
        text += field.name;
        text += "\":";
        // JSON has no number for infinity, which ReadReal yields on overflow.
        text += std::isfinite(field.value(record)) ? field.Text(record) : "null";
    }
    return text + "}";
}

std::string state_json::Utf8(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // The top two bits go into the lead byte, the low six into the next: 0xE9 becomes 0xC3
            // 0xA9.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}
