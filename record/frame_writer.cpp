#include "record/frame_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "protocol/iso_time.h"
#include "protocol/reading_field.h"
#include "protocol/telemetry_record.h"
#include "record/output_file.h"

CFrameWriter::CFrameWriter(EFormat lineFormat, FILE* output, long frameLimit,
                           std::function<std::int64_t()> clock)
    : format(lineFormat), out(output), limit(frameLimit), now(std::move(clock)) {}

void CFrameWriter::Write(const CTelemetryRecord& record) {
    // After a failed write nothing more is written: the file ends in the last whole row.
    if (LimitReached() || failure.Failed()) {
        return;
    }
    const std::int64_t at = now();
    const std::string line = format == EFormat::Csv ? CsvRow(record, at) : WatchLine(record, at);
    // The stream's buffer holds the whole line, so the flush writes it in one piece.
    long long before = 0;
    const bool isFile = output_file::FileSize(out, &before);
    errno = 0;
    const bool wrote =
        std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
    if (!wrote) {
        failure =
            errno != 0 ? CFailure::FromErrno(errno) : CFailure(CFailure::EKind::Io, "write error");
        // A full disk may have taken part of the row: cut it off, so that the file
        // still ends in a whole row and a later --append starts on a line of its own.
        // The C library has dropped what it could not write; nothing follows at close.
        if (isFile) {
            output_file::CutTo(out, before);
        }
    }
    ++written;
    lastModuleTime = record.time;
}

const std::string& CFrameWriter::CsvHeader() {
    static const std::string header = [] {
        std::string text = "host_time";
        for (const CReadingField& field : CReadingField::All()) {
            text += std::string(",") + field.name;
        }
        return text + "\n";
    }();
    return header;
}

std::string CFrameWriter::CsvRow(const CTelemetryRecord& record, std::int64_t hostMs) {
    std::string row = IsoTime(hostMs);
    for (const CReadingField& field : CReadingField::All()) {
        row += ',';
        row += field.Text(record);
    }
    return row + '\n';
}

// 2026-12-16T10:20:30.123Z  time 41  temp 21.500 19.750  adc 1.250 0.000  impulses 7  inputs 01001
std::string CFrameWriter::WatchLine(const CTelemetryRecord& record, std::int64_t hostMs) {
    std::string line = IsoTime(hostMs);
    const char* group = "";
    for (const CReadingField& field : CReadingField::All()) {
        if (std::strcmp(field.group, group) != 0) {
            group = field.group;
            line += std::string("  ") + group + " ";
        } else if (field.kind != CReadingField::EKind::Input) {
            line += ' ';  // the input lines read as one word: 01001
        }
        line += field.Text(record);
    }
    return line + '\n';
}
