#include "cli/frame_writer.h"

#include <utility>

#include "protocol/telemetry_record.h"

const char* const CFrameWriter::kCsvHeader =
    "host_time,module_time,temp1,temp2,adc1,adc2,impulses,in1,in2,in3,in4,in5\n";

CFrameWriter::CFrameWriter(EFormat lineFormat, FILE* output, long frameLimit,
                           std::function<std::int64_t()> clock)
    : format(lineFormat), out(output), limit(frameLimit), now(std::move(clock)) {}

void CFrameWriter::ShowReadings(const CTelemetryRecord& record) {
    if (skipNext) {
        skipNext = false;
        return;
    }
    if (LimitReached()) {
        return;
    }
    const std::int64_t at = now();
    const std::string line = format == EFormat::Csv ? CsvRow(record, at) : WatchLine(record, at);
    // The stream's buffer holds the whole line, so the flush writes it in one piece.
    healthy = std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
              std::fflush(out) == 0 && healthy;
    ++written;
    lastModuleTime = record.time;
}

std::string CFrameWriter::IsoTime(std::int64_t ms) {
    // Days since 1970 to a civil date (H. Hinnant's algorithm), no time zone involved.
    std::int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
    const std::int64_t inDay = ms - days * 86400000;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(inDay / 3600000),
                  static_cast<long long>(inDay / 60000 % 60),
                  static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
    return text;
}

// Readings as the window shows them: "%.3f" for the temperatures and analog inputs.
std::string CFrameWriter::CsvRow(const CTelemetryRecord& r, std::int64_t hostMs) {
    char text[256];
    std::snprintf(text, sizeof text, "%s,%d,%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d,%d,%d\n",
                  IsoTime(hostMs).c_str(), r.time, r.temperature[0], r.temperature[1], r.adc[0],
                  r.adc[1], r.impulses, r.inputs[0], r.inputs[1], r.inputs[2], r.inputs[3],
                  r.inputs[4]);
    return text;
}

std::string CFrameWriter::WatchLine(const CTelemetryRecord& r, std::int64_t hostMs) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s  time %d  temp %.3f %.3f  adc %.3f %.3f  impulses %d  inputs %d%d%d%d%d\n",
                  IsoTime(hostMs).c_str(), r.time, r.temperature[0], r.temperature[1], r.adc[0],
                  r.adc[1], r.impulses, r.inputs[0], r.inputs[1], r.inputs[2], r.inputs[3],
                  r.inputs[4]);
    return text;
}
