#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "control/module_session.h"
#include "protocol/module_identity.h"

// One module as the web page shows it: what its session has said since the port
// opened (the latest frame, the identity, the outputs last written, whether it is
// online), the last kHistoryS of its readings for the chart, and its counters for
// /metrics. It hears the session's events (CModuleHost::Listen) and hands every change
// to the pages as one message of the stream (push). What it says of the module is what
// the session knows: an output after a reopen is unknown (null) until written again.
//
// Its id names it in the page's paths: the port's label made safe for a path (COM5:
// "com5", /dev/ttyUSB0: "dev-ttyusb0"), which stays when the module behind the port is
// changed. The messages (JSON, the state's keys as the MQTT state has them):
//   {"type":"frame","id":"com5","host_time":"...","module_time":41,"temp1":21.500,...}
//   {"type":"availability","id":"com5","availability":"online"|"offline"|"lost"}
//   {"type":"outputs","id":"com5","outputs":{"relay1":"ON",...,"pwm":40|null}}
//   {"type":"info","id":"com5","serial":"000123","firmware":"1.2"}
//
// Used from the host's thread.
class CWebModule : public IModuleSessionEvents {
public:
    static constexpr double kHistoryS = 600;

    // online: frames come; offline: the port is open and the module silent (or not
    // heard yet); lost: the port is closed (the device went away, or never opened).
    enum class EAvailability { Online, Offline, Lost };
    static const char* Word(EAvailability availability);

    // session must outlive it.
    explicit CWebModule(CModuleSession& session);
    CWebModule(const CWebModule&) = delete;
    CWebModule& operator=(const CWebModule&) = delete;

    // "com5" for COM5, "dev-ttyusb0" for /dev/ttyUSB0.
    static std::string IdOf(const std::string& portLabel);

    // Where each message goes; none until set.
    void OnPush(std::function<void(const std::string&)> push) { pushed = std::move(push); }

    const std::string& Id() const { return id; }
    CModuleSession& Session() { return session; }
    EAvailability Availability() const;
    // The whole card, as GET /api/modules/<id> answers: id, port, availability, the
    // age of the latest frame (null before one), the identity (null before the module
    // named itself), the latest frame's state (null before one) and the outputs.
    std::string Json() const;
    // The chart's rows: {"fields":["temp1",...],"rows":[[host ms, value, ...],...]},
    // the fractional readings of the frames of the last kHistoryS, oldest first.
    std::string HistoryJson() const;

    // For /metrics: since the program started.
    struct CCounters {
        long long frames = 0;
        long long written = 0;  // commands that went out on the line
        long long merged = 0;   // commands replaced, unsent, by a later one
        long long reopens = 0;
    };
    const CCounters& Counters() const { return counters; }

    // IModuleSessionEvents
    void OnReopened() override;
    void OnFrame(const CTelemetryRecord& frame) override;
    void OnIdentity(const CModuleIdentity& identity) override;
    void OnSilent() override;
    void OnSpeaking() override;
    void OnLost() override;
    void OnWritten(const CModuleOutput& output, int value) override;
    void OnMerged(const CModuleOutput& output, long count) override;

private:
    struct CRow {
        std::int64_t hostMs;
        std::vector<float> values;
    };
    void Push(const std::string& message) const;
    // A stream message: {"type":type,"id":..., fields}; fields are JSON members.
    std::string Message(const char* type, const std::string& fields) const;
    // Says the availability when it is not what the pages were told last.
    void PushAvailability();
    std::string OutputsJson() const;
    std::string IdentityFields() const;

    CModuleSession& session;
    std::string id;
    std::function<void(const std::string&)> pushed;
    CCounters counters;
    EAvailability said = EAvailability::Lost;
    std::deque<CRow> history;
};
