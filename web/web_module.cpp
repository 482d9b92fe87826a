/*
 * Turns what one module's session reports into the JSON the web pages read, either whole on
 * request or piece by piece as stream messages. The session's event handlers keep the counters and
 * the chart history and send their messages through Push. Availability is worked out from the
 * session whenever it is asked for; only the value last told to the pages is stored, so that a
 * change is announced once. The chart's columns depend on walking the same field list with the
 * same filter when a row is stored and when the field names are written out.
 */
#include "web/web_module.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "protocol/iso_time.h"
#include "protocol/module_output.h"
#include "protocol/reading_field.h"
#include "protocol/state_json.h"

namespace {

using json = nlohmann::ordered_json;

// The readings the chart draws: the fractional ones (temperatures, analog inputs).
bool Charted(const CReadingField& field) {
    return field.Fractional();
}

}  // namespace

// Lost leaves the switch and shares the final return, so a value outside the enum also reads as
// "lost".
const char* CWebModule::Word(EAvailability availability) {
    switch (availability) {
        case EAvailability::Online:
            return "online";
        case EAvailability::Offline:
            return "offline";
        case EAvailability::Lost:
            break;
    }
    return "lost";
}

CWebModule::CWebModule(CModuleSession& s) : session(s), id(IdOf(s.Port().Label())) {}

// Letters and digits are kept in lower case, and a run of other characters between them becomes
// one dash. A leading run adds nothing, because out is still empty: "/dev/ttyUSB0" gives
// "dev-ttyusb0". Labels that differ only in case or punctuation give the same id.
std::string CWebModule::IdOf(const std::string& portLabel) {
    std::string out;
    for (const char c : portLabel) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0) {
            out += static_cast<char>(std::tolower(u));
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    return out.empty() ? "port" : out;
}

CWebModule::EAvailability CWebModule::Availability() const {
    if (!session.IsOpen()) {
        return EAvailability::Lost;
    }
    return session.Online() ? EAvailability::Online : EAvailability::Offline;
}

std::string CWebModule::OutputsJson() const {
    json outputs = json::object();
    for (const CModuleOutput& output : CModuleOutput::All()) {
        // A negative value means the output is unknown and becomes null; 0 is a real value and is
        // sent.
        const int value = session.Written(output);
        if (value < 0) {
            outputs[output.name] = nullptr;
        } else if (output.kind == CModuleOutput::EKind::Relay) {
            outputs[output.name] = output.Text(value);
        } else {
            outputs[output.name] = value;
        }
    }
    return outputs.dump();
}

std::string CWebModule::IdentityFields() const {
    const CModuleIdentity& identity = session.Identity();
    if (!identity.matched) {
        return "\"serial\":null,\"firmware\":null";
    }
    // dump() throws on text that is not valid UTF-8, so both texts go through state_json::Utf8
    // before they are quoted.
    return "\"serial\":" + json(state_json::Utf8(identity.serialNumber)).dump() +
           ",\"firmware\":" + json(state_json::Utf8(identity.firmware)).dump();
}

std::string CWebModule::Json() const {
    std::string text = "{\"id\":" + json(id).dump() + ",\"port\":" +
                       json(state_json::Utf8(session.Port().Label().c_str())).dump() +
                       ",\"availability\":\"" + Word(Availability()) + "\",\"age_s\":";
    const CTelemetryRecord* latest = session.LatestFrame();
    if (latest != nullptr) {
        char age[32];
        std::snprintf(age, sizeof age, "%.1f", session.FrameAgeS());
        text += age;
    } else {
        text += "null";
    }
    // Appended piece by piece: GCC 12 takes "," + a string for an overlapping copy.
    text += ',';
    text += IdentityFields();
    text += ",\"state\":";
    // The stored row's time is used so that the card gives the latest frame the same host time as
    // its stream message did.
    text += latest != nullptr && !history.empty() ? state_json::Of(*latest, history.back().hostMs)
            : latest != nullptr                   ? state_json::Of(*latest, HostNowMs())
                                                  : std::string("null");
    text += ",\"outputs\":";
    text += OutputsJson();
    text += '}';
    return text;
}

std::string CWebModule::HistoryJson() const {
    std::string text = "{\"fields\":[";
    bool first = true;
    for (const CReadingField& field : CReadingField::All()) {
        if (Charted(field)) {
            text += first ? "\"" : ",\"";
            text += field.name;
            text += "\"";
            first = false;
        }
    }
    text += "],\"rows\":[";
    char number[32];
    for (std::size_t r = 0; r < history.size(); ++r) {
        text += r == 0 ? "[" : ",[";
        text += std::to_string(history[r].hostMs);
        for (const float value : history[r].values) {
            // JSON has no NaN or infinity; null holds the place, so later values stay in their
            // columns.
            if (std::isfinite(value)) {
                std::snprintf(number, sizeof number, ",%.3f", static_cast<double>(value));
                text += number;
            } else {
                text += ",null";
            }
        }
        text += "]";
    }
    return text + "]}";
}

void CWebModule::Push(const std::string& message) const {
    if (pushed) {
        pushed(message);
    }
}

// fields must not be empty: the comma before it is always written.
std::string CWebModule::Message(const char* type, const std::string& fields) const {
    return std::string("{\"type\":\"") + type + "\",\"id\":" + json(id).dump() + "," + fields + "}";
}

void CWebModule::PushAvailability() {
    if (Availability() == said) {
        return;
    }
    said = Availability();
    Push(Message("availability", std::string("\"availability\":\"") + Word(Availability()) + "\""));
}

void CWebModule::OnReopened() {
    ++counters.reopens;
    // Nothing known from before the open holds: the outputs are unknown again, and the
    // module is not online until it speaks.
    PushAvailability();
    Push(Message("outputs", "\"outputs\":" + OutputsJson()));
    Push(Message("info", IdentityFields()));
}

void CWebModule::OnFrame(const CTelemetryRecord& frame) {
    ++counters.frames;
    // Goes first so that a change of availability reaches the pages ahead of the frame.
    PushAvailability();
    const std::int64_t now = HostNowMs();
    CRow row{now, {}};
    for (const CReadingField& field : CReadingField::All()) {
        if (Charted(field)) {
            row.values.push_back(static_cast<float>(field.value(frame)));
        }
    }
    history.push_back(std::move(row));
    // Trimming happens only when a frame arrives. With now at 1000000 ms, rows before 400000 go
    // and one at exactly 400000 stays.
    while (!history.empty() &&
           history.front().hostMs < now - static_cast<std::int64_t>(kHistoryS * 1000)) {
        history.pop_front();
    }
    const std::string state = state_json::Of(frame, now);
    // The state's fields without its braces.
    Push(Message("frame", state.substr(1, state.size() - 2)));
}

void CWebModule::OnIdentity(const CModuleIdentity&) {
    Push(Message("info", IdentityFields()));
}

void CWebModule::OnSilent() {
    PushAvailability();
}

void CWebModule::OnSpeaking() {
    PushAvailability();
}

void CWebModule::OnLost() {
    PushAvailability();
}

void CWebModule::OnWritten(const CModuleOutput&, int) {
    ++counters.written;
    Push(Message("outputs", "\"outputs\":" + OutputsJson()));
}

// A replaced command never went out, so the outputs shown stay as they are and no message is sent.
void CWebModule::OnMerged(const CModuleOutput&, long count) {
    counters.merged += count;
}
