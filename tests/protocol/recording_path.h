#pragma once

#include <string>

#include "protocol/receive_path.h"
#include "tests/support/recording_view.h"

// The receive path with a recording sink, fed from strings.
struct CRecordingPath {
    CRecordingView view;
    CReceivePath receive{view};
    CTelemetryRecord& record = receive.record;
    CModuleIdentity& identity = receive.identity;
    CResponseParser& parser = receive.parser;
    CLineAssembler& assembler = receive.assembler;

    void Feed(const std::string& bytes) {
        receive.Feed(reinterpret_cast<const unsigned char*>(bytes.data()),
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
