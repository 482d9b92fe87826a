#include "protocol/reading_field.h"

#include <cstdio>
#include <cstring>

namespace {

using EKind = CReadingField::EKind;

// A new reading goes here, in the place its CSV column should take.
const CReadingField kFields[] = {
    {"module_time", "time", EKind::Clock,
     [](const CTelemetryRecord& r) -> double { return r.time; }, 10, -1},
    {"temp1", "temp", EKind::Temperature,
     [](const CTelemetryRecord& r) -> double { return r.temperature[0]; }, 0, 12},
    {"temp2", "temp", EKind::Temperature,
     [](const CTelemetryRecord& r) -> double { return r.temperature[1]; }, 2, 13},
    {"adc1", "adc", EKind::Analog, [](const CTelemetryRecord& r) -> double { return r.adc[0]; }, 4,
     14},
    {"adc2", "adc", EKind::Analog, [](const CTelemetryRecord& r) -> double { return r.adc[1]; }, 6,
     15},
    {"impulses", "impulses", EKind::Counter,
     [](const CTelemetryRecord& r) -> double { return r.impulses; }, 8, -1},
    {"in1", "inputs", EKind::Input, [](const CTelemetryRecord& r) -> double { return r.inputs[0]; },
     0, -1},
    {"in2", "inputs", EKind::Input, [](const CTelemetryRecord& r) -> double { return r.inputs[1]; },
     1, -1},
    {"in3", "inputs", EKind::Input, [](const CTelemetryRecord& r) -> double { return r.inputs[2]; },
     2, -1},
    {"in4", "inputs", EKind::Input, [](const CTelemetryRecord& r) -> double { return r.inputs[3]; },
     3, -1},
    {"in5", "inputs", EKind::Input, [](const CTelemetryRecord& r) -> double { return r.inputs[4]; },
     4, -1},
};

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

const CReadingField* CReadingField::Named(const char* name) {
    for (const CReadingField& field : kFields) {
        if (std::strcmp(field.name, name) == 0) {
            return &field;
        }
    }
    return nullptr;
}
