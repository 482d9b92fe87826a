#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "protocol/telemetry_record.h"

// One reading of a frame, and the table of them all: the one place that says what a
// frame holds, which line of the module carries each reading, how it is named, what
// it measures and how it is written. The parser, the window's fields, the CSV header
// and rows, the watch line, the state JSON, discovery, the Modbus registers and the
// plot all follow the table; a new reading is a new row here and a field of
// CTelemetryRecord.
class CReadingField {
public:
    // What a reading is; its unit and its text follow from it.
    enum class EKind {
        Clock,        // the module's clock, a whole number
        Temperature,  // degrees Celsius, three decimals
        Analog,       // an analog input as the module sends it, three decimals
        Counter,      // a whole number that only grows until the module restarts
        Input,        // an input line, 0 or 1
    };

    const char* name;   // CSV column and JSON key: "temp1"
    const char* group;  // the watch line's label, shared by a run of rows: "temp"
    EKind kind;
    // The line that carries it: its keyword and channel, "#TMP,1,21.5" being TMP and
    // 1. Channel 0 takes whatever stands before the value's comma ("#IMPL,1,57").
    // A Clock is the TIME line that closes a frame; an Input is its place, 1 to 5,
    // in the RD,ALL line: those two are the frame's own lines, which the parser knows
    // by themselves.
    std::string_view keyword;
    int channel;
    double (*value)(const CTelemetryRecord& record);
    // Stores a value into the record; a whole reading gets a whole number.
    void (*store)(CTelemetryRecord& record, double value);
    // Where the Modbus gateway serves it: an input line's discrete input; for any
    // other reading its first input register (32 bits, high word first: a float for a
    // fractional reading, an integer for a whole one).
    int modbus;
    // The input register of a fractional reading times 100, as a 16-bit integer; -1
    // for a whole one.
    int modbusScaled;

    // "°C" (UTF-8) for a temperature, "" where the reading has no unit.
    const char* Unit() const;
    // Whether the text has decimals ("%.3f") rather than being a whole number ("%d").
    bool Fractional() const { return kind == EKind::Temperature || kind == EKind::Analog; }
    // The reading's text as every output writes it, into out[0 .. size); returns its
    // length (that of the whole text, as snprintf does). Allocates nothing.
    int Format(const CTelemetryRecord& record, char* out, std::size_t size) const;
    std::string Text(const CTelemetryRecord& record) const;

    // The table, in the order of the CSV columns.
    static std::span<const CReadingField> All();
    // The row of that name; null when there is none.
    static const CReadingField* Named(const char* name);
    // The row that the line p[0 .. end), "TMP,1,21.5" after its '#', fills, for any
    // kind but Clock and Input, with *value where its value starts (end when the
    // line has none); null when no row takes the line. Allocates nothing.
    static const CReadingField* Carried(const unsigned char* p, const unsigned char* end,
                                        const unsigned char** value);
};
