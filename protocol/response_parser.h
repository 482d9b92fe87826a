#pragma once

class CTelemetryRecord;
class CModuleIdentity;
class IReadingsSink;

// Interprets one reply line of the module and updates the record and the identity.
// Keeps no state between lines and allocates nothing.
//
// A line's useful text starts after its first '#'; what comes before is noise and is
// skipped. The keywords TIME, RD,ALL, ADC, TMP, IMPL and INF are recognised; any
// other line, or a malformed one, is dropped silently. Nothing is ever read outside
// line[0 .. length).
class CResponseParser {
public:
    // All three must outlive the parser.
    CResponseParser(CTelemetryRecord& record, CModuleIdentity& identity, IReadingsSink& sink);

    // line[0 .. length) is one complete line as CLineAssembler hands it over, as a rule
    // ending in CR LF. length may be 0; line may be null only then.
    void ParseLine(const unsigned char* line, int length);

private:
    using Cursor = const unsigned char*;

    void OnTime(Cursor p, Cursor end);
    void OnInputs(Cursor p, Cursor end);
    void OnChannel(Cursor p, Cursor end, float (&values)[2]);
    void OnImpulses(Cursor p, Cursor end);
    void OnInfo(Cursor p, Cursor end);

    CTelemetryRecord& record;
    CModuleIdentity& identity;
    IReadingsSink& sink;
};
