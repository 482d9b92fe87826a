#pragma once

#include "protocol/line_assembler.h"
#include "protocol/module_identity.h"
#include "protocol/response_parser.h"
#include "protocol/telemetry_record.h"

class IReadingsSink;

// The receive path, wired once: the bytes of the serial line go to the assembler, its
// lines to the parser, which fills the record and the identity and hands finished
// frames to the sink. Owns all of it but the sink, which must outlive it. Allocates
// nothing; not thread-safe.
class CReceivePath {
public:
    explicit CReceivePath(IReadingsSink& sink)
        : parser(record, identity, sink), assembler(parser) {}
    CReceivePath(const CReceivePath&) = delete;
    CReceivePath& operator=(const CReceivePath&) = delete;

    // n bytes as the port delivered them; see CLineAssembler::Feed.
    void Feed(const unsigned char* bytes, int n) { assembler.Feed(bytes, n); }
    // Forgets the readings, the input states, the identity and any half line.
    void Reset() {
        record.Reset();
        identity.Reset();
        assembler.Reset();
    }

    CTelemetryRecord record;
    CModuleIdentity identity;
    CResponseParser parser;
    CLineAssembler assembler;
};
