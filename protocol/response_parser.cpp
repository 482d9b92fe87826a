#include "protocol/response_parser.h"

#include <cstdint>
#include <cstring>

#include "protocol/line_format.h"
#include "protocol/module_identity.h"
#include "protocol/number_text.h"
#include "protocol/reading_field.h"
#include "protocol/telemetry_record.h"

namespace {

using Cursor = const unsigned char*;
using line_format::kCr;
using line_format::kLf;
using number_text::ReadInteger;
using number_text::ReadReal;

template <std::size_t N>
bool StartsWith(Cursor p, Cursor end, const char (&keyword)[N], Cursor* rest) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, keyword, n) != 0) {
        return false;
    }
    *rest = p + n;
    return true;
}

// Copies one INF field into out[0 .. capacity], zero-terminated. The field ends at a
// comma (when commaEnds), at CR or LF, or at the end of the line; characters past
// `capacity`, and everything from a zero byte on, are not kept. Returns where the
// field ended.
Cursor GatherField(Cursor p, Cursor end, bool commaEnds, char* out, int capacity) {
    int kept = 0;
    bool textEnded = false;
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if ((commaEnds && c == ',') || c == kCr || c == kLf) {
            break;
        }
        if (c == '\0') {
            textEnded = true;
        }
        if (!textEnded && kept < capacity) {
            out[kept++] = static_cast<char>(c);
        }
    }
    out[kept] = '\0';
    return p;
}

}  // namespace

CResponseParser::CResponseParser(CTelemetryRecord& gathering, CTelemetryRecord& finished,
                                 CModuleIdentity& module)
    : record(gathering), frame(finished), identity(module) {}

EReceived CResponseParser::ParseLine(const unsigned char* line, int length) {
    if (line == nullptr || length <= 0) {
        return EReceived::Nothing;
    }
    const Cursor end = line + length;
    // A line starts with its '#' but after noise: no call to find it then.
    const void* mark =
        line[0] == '#' ? line : std::memchr(line, '#', static_cast<std::size_t>(length));
    if (mark == nullptr) {
        return EReceived::Nothing;
    }
    const Cursor p = static_cast<Cursor>(mark) + 1;
    if (p == end) {
        return EReceived::Nothing;
    }
    // No two keywords share their first character but TIME and TMP, and IMPL and INF.
    Cursor rest = nullptr;
    // The frame's own lines first; every other line is a reading of the table.
    switch (*p) {
        case 'T':
            if (StartsWith(p, end, "TIME,", &rest)) {
                return OnTime(rest, end);
            }
            break;
        case 'R':
            if (StartsWith(p, end, "RD,ALL,", &rest)) {
                return OnInputs(rest, end);
            }
            break;
        case 'I':
            if (StartsWith(p, end, "INF,", &rest)) {
                return OnInfo(rest, end);
            }
            break;
        default:
            break;
    }
    return OnReading(p, end);
}

// #TIME,12345
EReceived CResponseParser::OnTime(Cursor p, Cursor end) {
    // This line closes the frame that the previous TIME line opened.
    frame = record;
    record.ClearReadings();
    record.time = ReadInteger(p, end);
    return EReceived::Frame;
}

// #RD,ALL,10110
EReceived CResponseParser::OnInputs(Cursor p, Cursor end) {
    // Check all five first, so that a bad line leaves the states and the squares alike.
    if (end - p < CTelemetryRecord::kInputCount) {
        return EReceived::Nothing;
    }
    for (int i = 0; i < CTelemetryRecord::kInputCount; ++i) {
        if (p[i] != '0' && p[i] != '1') {
            return EReceived::Nothing;
        }
    }
    bool changed = false;
    for (int i = 0; i < CTelemetryRecord::kInputCount; ++i) {
        const std::uint8_t state = p[i] == '1' ? 1 : 0;
        if (record.inputs[i] != state) {
            record.inputs[i] = state;
            changed = true;
        }
    }
    return changed ? EReceived::Inputs : EReceived::Nothing;
}

// #TMP,1,21.5   #ADC,2,3.3   #IMPL,1,57
EReceived CResponseParser::OnReading(Cursor p, Cursor end) {
    Cursor value = nullptr;
    const CReadingField* field = CReadingField::Carried(p, end, &value);
    if (field != nullptr) {
        // Each read to a double of its own: one conditional of the two would make a
        // whole number a float, and round a counter past 2^24.
        const double read = field->Fractional() ? static_cast<double>(ReadReal(value, end))
                                                : static_cast<double>(ReadInteger(value, end));
        field->store(record, read);
    }
    return EReceived::Nothing;
}

// #INF,Lu-Sen,1.02,AB12345
EReceived CResponseParser::OnInfo(Cursor p, Cursor end) {
    static constexpr char kName[] = "Lu-Sen";
    constexpr std::size_t kNameLength = sizeof kName - 1;
    Cursor nameEnd = p;
    while (nameEnd < end && *nameEnd != ',' && *nameEnd != kCr && *nameEnd != kLf) {
        ++nameEnd;
    }
    if (static_cast<std::size_t>(nameEnd - p) != kNameLength ||
        std::memcmp(p, kName, kNameLength) != 0) {
        return EReceived::Nothing;
    }
    identity.matched = true;
    identity.firmware[0] = '\0';
    identity.serialNumber[0] = '\0';
    if (nameEnd == end || *nameEnd != ',') {
        return EReceived::Identity;
    }
    const Cursor firmwareEnd =
        GatherField(nameEnd + 1, end, true, identity.firmware, CModuleIdentity::kFirmwareLength);
    if (firmwareEnd == end || *firmwareEnd != ',') {
        return EReceived::Identity;
    }
    // The serial number is the rest of the line: commas are part of it.
    GatherField(firmwareEnd + 1, end, false, identity.serialNumber,
                CModuleIdentity::kSerialNumberLength);
    return EReceived::Identity;
}
