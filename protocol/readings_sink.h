#pragma once

class CTelemetryRecord;

// Where the parser hands what it has understood. Both calls come from inside
// CLineAssembler::Feed, on the thread that feeds it.
class IReadingsSink {
public:
    virtual ~IReadingsSink() = default;

    // A TIME line ended a frame; `record` holds that frame until the call returns.
    virtual void ShowReadings(const CTelemetryRecord& record) = 0;
    // An RD,ALL line changed at least one input state.
    virtual void RepaintIndicators() = 0;
};
