#pragma once

#include <string>

#include "protocol/line_assembler.h"
#include "protocol/module_identity.h"
#include "protocol/response_parser.h"
#include "protocol/telemetry_record.h"
#include "tests/support/recording_view.h"

// The receive path as the controller wires it, with a recording sink.
struct CReceivePath {
    CTelemetryRecord record;
    CModuleIdentity identity;
    CRecordingView view;
    CResponseParser parser{record, identity, view};
    CLineAssembler assembler{parser};

    void Feed(const std::string& bytes) {
        assembler.Feed(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()));
    }
    void Parse(const std::string& line) {
        parser.ParseLine(reinterpret_cast<const unsigned char*>(line.data()),
                         static_cast<int>(line.size()));
    }
    // Everything observable: the sink's calls, then the record and the identity.
    std::string Trace() const {
        std::string trace;
        for (const auto& e : view.events) {
            trace += e + "\n";
        }
        trace += "record " + CRecordingView::Describe(record) + "\n";
        trace += "identity " + std::to_string(identity.matched) + " fw=" + identity.firmware +
                 " sn=" + identity.serialNumber + "\n";
        return trace;
    }
};
