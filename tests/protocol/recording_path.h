#pragma once

#include <string>

#include "protocol/receive_path.h"
#include "tests/support/recording_view.h"

// The receive path fed from strings, with what it returns told to a recording view
// as the window's controller tells it.
struct CRecordingPath {
    CRecordingView view;
    CReceivePath receive;
    CTelemetryRecord& record = receive.record;
    CModuleIdentity& identity = receive.identity;
    CResponseParser& parser = receive.parser;
    CLineAssembler& assembler = receive.assembler;

    void Feed(const std::string& bytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const int n = static_cast<int>(bytes.size());
        for (int at = 0; at < n;) {
            int took = 0;
            Tell(receive.Take(data + at, n - at, &took));
            ASSERT_GT(took, 0);
            at += took;
        }
    }
    void Parse(const std::string& line) {
        Tell(parser.ParseLine(reinterpret_cast<const unsigned char*>(line.data()),
                              static_cast<int>(line.size())));
    }
    void Tell(EReceived news) {
        if (news == EReceived::Frame) {
            view.ShowReadings(receive.frame);
        } else if (news == EReceived::Inputs) {
            view.RepaintIndicators();
        }
    }
    // Everything observable: the view's calls, then the record and the identity.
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
