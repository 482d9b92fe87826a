#include "protocol/telemetry_record.h"

void CTelemetryRecord::ClearReadings() {
    time = 0;
    temperature[0] = temperature[1] = 0.0f;
    adc[0] = adc[1] = 0.0f;
    impulses = 0;
}

void CTelemetryRecord::Reset() {
    ClearReadings();
    for (auto& input : inputs) {
        input = 0;
    }
}
