#pragma once

class CTelemetryRecord;
class CModuleIdentity;

// What one line of the module finished, as the parser and the receive path return it.
enum class EReceived {
    Nothing,   // no news: a reading of the frame under way, or a line dropped
    Frame,     // a TIME line closed a frame: it is the finished frame now
    Inputs,    // an RD,ALL line changed at least one input state
    Identity,  // an INF line named the module (again)
};

// Interprets one reply line of the module, updates the record, the finished frame and
// the identity, and returns what the line finished. Keeps no state between lines,
// allocates nothing and calls nothing back.
//
// A line's useful text starts after its first '#'; what comes before is noise and is
// skipped. TIME (which closes a frame), RD,ALL (the input states) and INF (the
// identity) are the frame's own lines; every other keyword is a reading of the table
// in protocol/reading_field.h (TMP, ADC, IMPL), which says its channel and its kind.
// Any other line, or a malformed one, is dropped silently. Nothing is ever read
// outside line[0 .. length).
class CResponseParser {
public:
    // All three must outlive the parser. record gathers the frame under way and holds
    // the input states; a TIME line copies it to frame before it starts the next.
    CResponseParser(CTelemetryRecord& record, CTelemetryRecord& frame, CModuleIdentity& identity);

    // line[0 .. length) is one complete line as CLineAssembler gathers it, as a rule
    // ending in CR LF. length may be 0; line may be null only then.
    EReceived ParseLine(const unsigned char* line, int length);

private:
    using Cursor = const unsigned char*;

    EReceived OnTime(Cursor p, Cursor end);
    EReceived OnInputs(Cursor p, Cursor end);
    EReceived OnReading(Cursor p, Cursor end);
    EReceived OnInfo(Cursor p, Cursor end);

    CTelemetryRecord& record;
    CTelemetryRecord& frame;
    CModuleIdentity& identity;
};
