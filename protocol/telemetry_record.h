#pragma once

#include <cstdint>

// One frame of the module's readings, plus the states of its five input lines.
// Filled only by CResponseParser; zeroed only by the controller's reset.
class CTelemetryRecord {
public:
    static constexpr int kInputCount = 5;

    std::int32_t time = 0;                  // module clock from the TIME line that opened the frame
    std::uint8_t inputs[kInputCount] = {};  // lines 1 to 5, each 0 or 1; index 0 is line 1
    float temperature[2] = {};              // sensors 1 and 2
    float adc[2] = {};                      // analog inputs 1 and 2
    std::int32_t impulses = 0;

    // Zeroes time, temperatures, analog inputs and impulses; the input states stay.
    void ClearReadings();
    // Zeroes every field, the input states included.
    void Reset();
};
