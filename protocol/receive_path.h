#pragma once

#include "protocol/line_assembler.h"
#include "protocol/module_identity.h"
#include "protocol/response_parser.h"
#include "protocol/telemetry_record.h"

// The receive path, wired once: the bytes of the serial line go to the assembler, its
// lines to the parser, which fills the record and the identity. What a run of bytes
// finished is returned, one thing at a time, as a tokenizer returns its tokens;
// nothing is called back. Owns all of it. Allocates nothing; not thread-safe.
//
//     for (int at = 0; at < n;) {
//         int took = 0;
//         const EReceived news = path.Take(bytes + at, n - at, &took);
//         at += took;
//         if (news == EReceived::Frame) { ... path.frame ... }
//     }
class CReceivePath {
public:
    CReceivePath() : parser(record, frame, identity) {}
    CReceivePath(const CReceivePath&) = delete;
    CReceivePath& operator=(const CReceivePath&) = delete;

    // Takes bytes[0 .. n), as the port delivered them, up to the first line that
    // finished something, and returns what it finished; Nothing once all n are taken.
    // *taken is how many it took. n may be 0; bytes may be null only then.
    EReceived Take(const unsigned char* bytes, int n, int* taken) {
        int at = 0;
        while (at < n) {
            at += assembler.Take(bytes + at, n - at);
            const int length = assembler.LineLength();
            if (length > 0) {
                const EReceived news = parser.ParseLine(assembler.Line(), length);
                if (news != EReceived::Nothing) {
                    *taken = at;
                    return news;
                }
            }
        }
        *taken = at;
        return EReceived::Nothing;
    }
    // Forgets the readings, the input states, the identity and any half line.
    void Reset() {
        record.Reset();
        frame.Reset();
        identity.Reset();
        assembler.Reset();
    }

    // The frame under way, and the input states as they stand.
    CTelemetryRecord record;
    // The frame the latest Frame finished, as it was at its closing TIME line.
    CTelemetryRecord frame;
    CModuleIdentity identity;
    CResponseParser parser;
    CLineAssembler assembler;
};
