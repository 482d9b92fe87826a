#include "protocol/reading_field.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using EKind = CReadingField::EKind;

// A new reading goes here, in the place its CSV column should take.
constexpr CReadingField kFields[] = {
    {"module_time", "time", EKind::Clock, "TIME", 0,
     [](const CTelemetryRecord& r) -> double { return r.time; },
     [](CTelemetryRecord& r, double v) { r.time = static_cast<std::int32_t>(v); }, 10, -1},
    {"temp1", "temp", EKind::Temperature, "TMP", 1,
     [](const CTelemetryRecord& r) -> double { return r.temperature[0]; },
     [](CTelemetryRecord& r, double v) { r.temperature[0] = static_cast<float>(v); }, 0, 12},
    {"temp2", "temp", EKind::Temperature, "TMP", 2,
     [](const CTelemetryRecord& r) -> double { return r.temperature[1]; },
     [](CTelemetryRecord& r, double v) { r.temperature[1] = static_cast<float>(v); }, 2, 13},
    {"adc1", "adc", EKind::Analog, "ADC", 1,
     [](const CTelemetryRecord& r) -> double { return r.adc[0]; },
     [](CTelemetryRecord& r, double v) { r.adc[0] = static_cast<float>(v); }, 4, 14},
    {"adc2", "adc", EKind::Analog, "ADC", 2,
     [](const CTelemetryRecord& r) -> double { return r.adc[1]; },
     [](CTelemetryRecord& r, double v) { r.adc[1] = static_cast<float>(v); }, 6, 15},
    {"impulses", "impulses", EKind::Counter, "IMPL", 0,
     [](const CTelemetryRecord& r) -> double { return r.impulses; },
     [](CTelemetryRecord& r, double v) { r.impulses = static_cast<std::int32_t>(v); }, 8, -1},
    {"in1", "inputs", EKind::Input, "RD,ALL", 1,
     [](const CTelemetryRecord& r) -> double { return r.inputs[0]; },
     [](CTelemetryRecord& r, double v) { r.inputs[0] = v != 0 ? 1 : 0; }, 0, -1},
    {"in2", "inputs", EKind::Input, "RD,ALL", 2,
     [](const CTelemetryRecord& r) -> double { return r.inputs[1]; },
     [](CTelemetryRecord& r, double v) { r.inputs[1] = v != 0 ? 1 : 0; }, 1, -1},
    {"in3", "inputs", EKind::Input, "RD,ALL", 3,
     [](const CTelemetryRecord& r) -> double { return r.inputs[2]; },
     [](CTelemetryRecord& r, double v) { r.inputs[2] = v != 0 ? 1 : 0; }, 2, -1},
    {"in4", "inputs", EKind::Input, "RD,ALL", 4,
     [](const CTelemetryRecord& r) -> double { return r.inputs[3]; },
     [](CTelemetryRecord& r, double v) { r.inputs[3] = v != 0 ? 1 : 0; }, 3, -1},
    {"in5", "inputs", EKind::Input, "RD,ALL", 5,
     [](const CTelemetryRecord& r) -> double { return r.inputs[4]; },
     [](CTelemetryRecord& r, double v) { r.inputs[4] = v != 0 ? 1 : 0; }, 4, -1},
};

// A keyword's few letters, compared here rather than through memcmp.
bool SameText(const char* a, const unsigned char* b, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(a[i]) != b[i]) {
            return false;
        }
    }
    return true;
}

// The rows the parser looks up at every line, packed so that a line's first
// character and length rule most of them out before any comparison of text.
struct CEntry {
    unsigned char first = 0;
    std::ptrdiff_t length = 0;
    unsigned char channel = 0;  // '\0' for any
    const CReadingField* field = nullptr;
};

constexpr auto kEntries = [] {
    std::array<CEntry, std::size(kFields)> entries{};
    std::size_t n = 0;
    for (const CReadingField& field : kFields) {
        if (field.kind != EKind::Clock && field.kind != EKind::Input) {
            entries[n++] = {
                static_cast<unsigned char>(field.keyword[0]),
                static_cast<std::ptrdiff_t>(field.keyword.size()),
                static_cast<unsigned char>(field.channel == 0 ? 0 : '0' + field.channel), &field};
        }
    }
    return entries;
}();

}  // namespace

const char* CReadingField::Unit() const {
    return kind == EKind::Temperature ? "\xC2\xB0"
                                        "C"
                                      : "";
}

int CReadingField::Format(const CTelemetryRecord& record, char* out, std::size_t size) const {
    const double v = value(record);
    // Every value is a float or a 32-bit integer, so the double holds it exactly.
    return Fractional() ? std::snprintf(out, size, "%.3f", v)
                        : std::snprintf(out, size, "%d", static_cast<int>(v));
}

std::string CReadingField::Text(const CTelemetryRecord& record) const {
    char text[64];
    Format(record, text, sizeof text);
    return text;
}

std::span<const CReadingField> CReadingField::All() {
    return kFields;
}

const CReadingField* CReadingField::Carried(const unsigned char* p, const unsigned char* end,
                                            const unsigned char** value) {
    // A keyword is a few letters: look for its comma here rather than through memchr.
    constexpr std::ptrdiff_t kLongestKeyword = 8;
    const unsigned char* comma = p;
    while (comma < end && *comma != ',' && comma - p <= kLongestKeyword) {
        ++comma;
    }
    if (comma == end || *comma != ',' || comma == p) {
        return nullptr;
    }
    const std::ptrdiff_t length = comma - p;
    const unsigned char* rest = comma + 1;
    const unsigned char channel = rest < end ? *rest : 0;
    for (const CEntry& entry : kEntries) {
        if (entry.field == nullptr) {
            return nullptr;
        }
        if (entry.first != p[0] || entry.length != length ||
            (entry.channel != 0 && entry.channel != channel) ||
            !SameText(entry.field->keyword.data(), p, length)) {
            continue;
        }
        if (entry.channel != 0) {
            // "#TMP,1,21.5": the channel is one digit, then the value's comma.
            if (end - rest < 2 || rest[1] != ',') {
                return nullptr;
            }
            *value = rest + 2;
        } else {
            // "#IMPL,1,57": whatever stands before the value's comma; without that
            // comma the value is empty.
            const void* second = std::memchr(rest, ',', static_cast<std::size_t>(end - rest));
            *value = second == nullptr ? end : static_cast<const unsigned char*>(second) + 1;
        }
        return entry.field;
    }
    return nullptr;
}

const CReadingField* CReadingField::Named(const char* name) {
    for (const CReadingField& field : kFields) {
        if (std::strcmp(field.name, name) == 0) {
            return &field;
        }
    }
    return nullptr;
}
