#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "control/module_view.h"
#include "protocol/telemetry_record.h"

// Keeps every call it receives, in order, as a line of text, and every frame shown.
class CRecordingView : public IModuleView {
public:
    std::vector<std::string> events;
    std::vector<CTelemetryRecord> frames;

    static std::string Describe(const CTelemetryRecord& r) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "time=%d tmp=%.3f,%.3f adc=%.3f,%.3f impl=%d in=%d%d%d%d%d", r.time,
                      r.temperature[0], r.temperature[1], r.adc[0], r.adc[1], r.impulses,
                      r.inputs[0], r.inputs[1], r.inputs[2], r.inputs[3], r.inputs[4]);
        return text;
    }

    void ShowReadings(const CTelemetryRecord& record) override {
        frames.push_back(record);
        events.push_back("show " + Describe(record));
    }
    void RepaintIndicators() override { events.push_back("repaint"); }
    void SetConnectedLook(bool connected) override {
        events.push_back(connected ? "look connected" : "look disconnected");
    }
    void SetCaption(const std::string& text) override { events.push_back("caption " + text); }
    void ShowMessage(const std::string& text, const std::string& caption,
                     EMessageIcon icon) override {
        const char* names[] = {"warning", "error", "information"};
        events.push_back("message " + text + " | " + caption + " | " +
                         names[static_cast<int>(icon)]);
    }
    void StartPollTimer() override { events.push_back("timer start"); }
    void StopPollTimer() override { events.push_back("timer stop"); }

    std::size_t Count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : events) {
            n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
};
