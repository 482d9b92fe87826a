#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "protocol/failure.h"

class CTelemetryRecord;

// Turns whole frames into lines of text, one a frame, and writes each whole and
// flushed the moment it is given, so that however the program ends the output holds
// only complete lines. Which frames are whole is its caller's to know (the partial
// first frame after a connect is never given). Frames beyond the limit are dropped.
// Not thread-safe.
class CFrameWriter {
public:
    enum class EFormat { Watch, Csv };

    // host_time and the readings' names, with its LF.
    static const std::string& CsvHeader();

    // out must outlive the writer; now gives the host's clock in ms since 1970 (UTC).
    CFrameWriter(EFormat format, FILE* out, long limit, std::function<std::int64_t()> now);

    // Where the lines go from now on; out must outlive the writer.
    void WriteTo(FILE* output) { out = output; }
    long Written() const { return written; }
    bool LimitReached() const { return limit > 0 && written >= limit; }
    std::int32_t LastModuleTime() const { return lastModuleTime; }
    // Failed once a write failed (a full disk, a closed pipe, a pulled USB stick), its
    // detail as the C library words it; nothing more is written then.
    const CFailure& Failure() const { return failure; }

    // Writes the frame's line, unless the limit is reached or a write failed.
    void Write(const CTelemetryRecord& record);

    // One line of each format, its LF included.
    static std::string CsvRow(const CTelemetryRecord& record, std::int64_t hostMs);
    static std::string WatchLine(const CTelemetryRecord& record, std::int64_t hostMs);

private:
    EFormat format;
    FILE* out;
    long limit;
    std::function<std::int64_t()> now;
    long written = 0;
    std::int32_t lastModuleTime = 0;
    CFailure failure;
};
