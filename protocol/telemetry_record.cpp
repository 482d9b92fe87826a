#include "protocol/telemetry_record.h"

#include <cstring>

void CTelemetryRecord::ClearReadings() {
    std::uint8_t states[kInputCount];
    std::memcpy(states, inputs, sizeof states);
    *this = CTelemetryRecord();
    std::memcpy(inputs, states, sizeof states);
}

void CTelemetryRecord::Reset() {
    *this = CTelemetryRecord();
}
