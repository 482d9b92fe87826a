#include "protocol/response_parser.h"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "protocol/line_format.h"
#include "protocol/module_identity.h"
#include "protocol/readings_sink.h"
#include "protocol/telemetry_record.h"

namespace {

using Cursor = const unsigned char*;
using line_format::kCr;
using line_format::kLf;

template <std::size_t N>
bool StartsWith(Cursor p, Cursor end, const char (&keyword)[N], Cursor* rest) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, keyword, n) != 0) {
        return false;
    }
    *rest = p + n;
    return true;
}

// The white space that atoi and atof skip before a number.
bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

Cursor SkipSpace(Cursor p, Cursor end) {
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    return p;
}

// atoi over [p, end) alone; a value beyond the 32-bit range saturates.
std::int32_t ReadInteger(Cursor p, Cursor end) {
    p = SkipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    for (; p < end && IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

Cursor SkipDigits(Cursor p, Cursor end) {
    while (p < end && IsDigit(*p)) {
        ++p;
    }
    return p;
}

// For a number of digits, an optional fraction and an optional exponent that double
// cannot hold: whether it is beyond the largest double rather than below the
// smallest. Such a number is at least 1e308 or at most 1e-308 in size, so where its
// first significant digit stands, shifted by the exponent, decides.
bool Huge(Cursor p, Cursor end) {
    long position = 0;  // of the first significant digit: 1 the ones, 0 the tenths
    bool seen = false;
    bool fraction = false;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (seen) {
            position += fraction ? 0 : 1;
        } else if (*p != '0') {
            seen = true;
            position = fraction ? position : 1;
        } else {
            position -= fraction ? 1 : 0;
        }
    }
    long exponent = 0;
    if (p < end) {  // 'e' or 'E', with digits after it
        ++p;
        const bool negative = *p == '-';
        p += (*p == '+' || negative) ? 1 : 0;
        for (; p < end && exponent < 100000; ++p) {
            exponent = exponent * 10 + (*p - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return position + exponent > 0;
}

// Up to 15 digits with at most 22 of them in the fraction and no exponent, the common
// reading: the digits are an exact double, and so is the power of ten, and one
// division rounds the quotient correctly. That is the very double a full conversion
// gives, at a fraction of its cost.
bool ReadShortDecimal(Cursor p, Cursor end, double* value) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point; -1 while there is no point
    for (; p < end; ++p) {
        if (*p == '.') {
            fraction = 0;
            continue;
        }
        if (!IsDigit(*p) || ++count > 15) {
            return false;  // an exponent, or too many digits
        }
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        fraction += fraction >= 0 ? 1 : 0;
    }
    *value = static_cast<double>(digits) / kPowersOfTen[fraction > 0 ? fraction : 0];
    return true;
}

// atof over [p, end) alone, with '.' as the decimal point whatever the locale says:
// the number's own characters are measured here and only they are converted.
float ReadReal(Cursor p, Cursor end) {
    p = SkipSpace(p, end);
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) {
        ++p;  // from_chars reads a '-' but never a '+': the sign is applied below
    }
    const Cursor integerEnd = SkipDigits(p, end);
    Cursor numberEnd = integerEnd;
    bool anyDigit = integerEnd > p;
    if (numberEnd < end && *numberEnd == '.') {
        const Cursor fractionEnd = SkipDigits(numberEnd + 1, end);
        anyDigit = anyDigit || fractionEnd > numberEnd + 1;
        numberEnd = fractionEnd;
    }
    if (!anyDigit) {
        return 0.0f;
    }
    if (numberEnd < end && (*numberEnd == 'e' || *numberEnd == 'E')) {
        Cursor e = numberEnd + 1;
        if (e < end && (*e == '+' || *e == '-')) {
            ++e;
        }
        const Cursor exponentEnd = SkipDigits(e, end);
        if (exponentEnd > e) {
            numberEnd = exponentEnd;
        }
    }
    double value = 0.0;
    if (!ReadShortDecimal(p, numberEnd, &value)) {
        const auto result = std::from_chars(reinterpret_cast<const char*>(p),
                                            reinterpret_cast<const char*>(numberEnd), value,
                                            std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            // Beyond double: infinite when the number is large, zero when it is tiny.
            value = Huge(p, numberEnd) ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    value = negative ? -value : value;
    if (value > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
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

CResponseParser::CResponseParser(CTelemetryRecord& frame, CModuleIdentity& module,
                                 IReadingsSink& readingsSink)
    : record(frame), identity(module), sink(readingsSink) {}

void CResponseParser::ParseLine(const unsigned char* line, int length) {
    if (line == nullptr || length <= 0) {
        return;
    }
    const Cursor end = line + length;
    const void* mark = std::memchr(line, '#', static_cast<std::size_t>(length));
    if (mark == nullptr) {
        return;
    }
    const Cursor p = static_cast<Cursor>(mark) + 1;
    if (p == end) {
        return;
    }
    // No two keywords share their first character but TIME and TMP, and IMPL and INF.
    Cursor rest = nullptr;
    switch (*p) {
        case 'T':
            if (StartsWith(p, end, "TIME,", &rest)) {
                OnTime(rest, end);
            } else if (StartsWith(p, end, "TMP,", &rest)) {
                OnChannel(rest, end, record.temperature);
            }
            break;
        case 'R':
            if (StartsWith(p, end, "RD,ALL,", &rest)) {
                OnInputs(rest, end);
            }
            break;
        case 'A':
            if (StartsWith(p, end, "ADC,", &rest)) {
                OnChannel(rest, end, record.adc);
            }
            break;
        case 'I':
            if (StartsWith(p, end, "IMPL,", &rest)) {
                OnImpulses(rest, end);
            } else if (StartsWith(p, end, "INF,", &rest)) {
                OnInfo(rest, end);
            }
            break;
        default:
            break;
    }
}

// #TIME,12345
void CResponseParser::OnTime(Cursor p, Cursor end) {
    // This line closes the frame that the previous TIME line opened.
    sink.ShowReadings(record);
    record.ClearReadings();
    record.time = ReadInteger(p, end);
}

// #RD,ALL,10110
void CResponseParser::OnInputs(Cursor p, Cursor end) {
    // Check all five first, so that a bad line leaves the states and the squares alike.
    if (end - p < CTelemetryRecord::kInputCount) {
        return;
    }
    for (int i = 0; i < CTelemetryRecord::kInputCount; ++i) {
        if (p[i] != '0' && p[i] != '1') {
            return;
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
    if (changed) {
        sink.RepaintIndicators();
    }
}

// #TMP,1,21.5   #ADC,2,3.3
void CResponseParser::OnChannel(Cursor p, Cursor end, float (&values)[2]) {
    if (end - p < 2 || (p[0] != '1' && p[0] != '2') || p[1] != ',') {
        return;
    }
    values[p[0] - '1'] = ReadReal(p + 2, end);
}

// #IMPL,1,57
void CResponseParser::OnImpulses(Cursor p, Cursor end) {
    const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
    record.impulses = comma == nullptr ? 0 : ReadInteger(static_cast<Cursor>(comma) + 1, end);
}

// #INF,Lu-Sen,1.02,AB12345
void CResponseParser::OnInfo(Cursor p, Cursor end) {
    static constexpr char kName[] = "Lu-Sen";
    constexpr std::size_t kNameLength = sizeof kName - 1;
    Cursor nameEnd = p;
    while (nameEnd < end && *nameEnd != ',' && *nameEnd != kCr && *nameEnd != kLf) {
        ++nameEnd;
    }
    if (static_cast<std::size_t>(nameEnd - p) != kNameLength ||
        std::memcmp(p, kName, kNameLength) != 0) {
        return;
    }
    identity.matched = true;
    identity.firmware[0] = '\0';
    identity.serialNumber[0] = '\0';
    if (nameEnd == end || *nameEnd != ',') {
        return;
    }
    const Cursor firmwareEnd =
        GatherField(nameEnd + 1, end, true, identity.firmware, CModuleIdentity::kFirmwareLength);
    if (firmwareEnd == end || *firmwareEnd != ',') {
        return;
    }
    // The serial number is the rest of the line: commas are part of it.
    GatherField(firmwareEnd + 1, end, false, identity.serialNumber,
                CModuleIdentity::kSerialNumberLength);
}
