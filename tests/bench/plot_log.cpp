// Writes a log as nimla-cli log would write it, for the plot's benchmark: ROWS rows a
// second apart (a day is 86,400), the readings moving as a module's do, and the
// adapter pulled for ten minutes halfway.
//   plot_log FILE ROWS

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/telemetry_record.h"
#include "record/frame_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plot_log FILE ROWS\n");
        return 2;
    }
    const long rows = std::atol(argv[2]);
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || rows < 1) {
        std::fprintf(stderr, "plot_log: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fputs(CFrameWriter::CsvHeader().c_str(), out);
    const std::int64_t start = 1797379200000;  // 2026-12-16T00:00:00.000Z
    CTelemetryRecord record;
    for (long i = 0; i < rows; ++i) {
        const double hours = static_cast<double>(i) / 3600.0;
        record.time = static_cast<std::int32_t>(i);
        record.temperature[0] = static_cast<float>(21.5 + 3.0 * std::sin(hours / 3.8));
        record.temperature[1] = static_cast<float>(19.75 + 1.5 * std::cos(hours / 2.1));
        record.adc[0] = static_cast<float>(1.25 + 0.25 * std::sin(hours * 5));
        record.adc[1] = i % 7200 < 3600 ? 0.0f : 1.32f;
        record.impulses = static_cast<std::int32_t>(i / 13);
        for (int n = 0; n < CTelemetryRecord::kInputCount; ++n) {
            record.inputs[n] = static_cast<std::uint8_t>((i / (600L * (n + 1))) % 2);
        }
        const std::int64_t pulled = i >= rows / 2 ? 600000 : 0;
        std::fputs(CFrameWriter::CsvRow(record, start + i * 1000 + pulled).c_str(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
