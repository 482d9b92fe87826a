#include "mqtt/bridge_module.h"

#include <utility>

#include "protocol/iso_time.h"
#include "mqtt/bridge_messages.h"
#include "mqtt/broker_link.h"
#include "protocol/telemetry_record.h"

namespace {

// A frame's state goes at most once: the next one replaces it within a second, and
// an acknowledgement for each would cost the bridge more than the state itself.
constexpr int kStateQos = 0;

}  // namespace

CBridgeModule::CBridgeModule(const CContext& given, CModuleSession& hosted)
    : session(hosted), context(given) {}

void CBridgeModule::OnFrame(const CTelemetryRecord& record) {
    state = CBridgeMessages::StateJson(record, HostNowMs());
    SetOnline(true);
    if (serving) {
        context.link.Publish(context.messages.Topic(id, "state"), state, kStateQos);
    }
}

void CBridgeModule::OnIdentity(const CModuleIdentity& identity) {
    // Until its id is known the broker hears nothing of the module.
    if (twin) {
        return;
    }
    if (id.empty()) {
        context.onNamed(*this, CBridgeMessages::IdFromSerial(identity.serialNumber));
    } else if (serving && !infoPublished) {
        // Only what the identity changes: its outputs and availability stand.
        PublishInfo();
        Announce();
    }
}

void CBridgeModule::OnSilent() {
    context.say(Label() + ": no frame for " + CModuleSession::SilenceFor() +
                "; offline until it speaks");
    SetOnline(false);
}

void CBridgeModule::OnSpeaking() {
    context.say(Label() + " speaks again");
}

void CBridgeModule::OnLost() {
    context.say("lost " + Label() + "; opening it again " + CModuleSession::ReopenEvery());
    SetOnline(false);
    // Nothing read before the loss is published again.
    state.clear();
}

void CBridgeModule::OnReopened() {
    context.say(Label() + " is open again");
    infoPublished = false;
    state.clear();
    // The module may have restarted with its outputs off: they are not known until
    // written again, which --restore-outputs does at once, in the table's order.
    for (const CModuleOutput& output : CModuleOutput::All()) {
        const int value = commanded[output.Index()];
        if (!(context.restoreOutputs && value >= 0 && session.Command(output, value))) {
            if (serving && session.Written(output) < 0) {
                PublishOutput(output, -1);
            }
        }
    }
}

void CBridgeModule::OnMerged(const CModuleOutput& output, long count) {
    context.say((id.empty() ? Label() : id) + ": " + CModuleSession::MergedText(output, count));
}

void CBridgeModule::OnWritten(const CModuleOutput& output, int value) {
    if (serving) {
        PublishOutput(output, value);
    }
}

void CBridgeModule::PublishAll() {
    PublishInfo();
    Announce();
    // Not known, or the value last written since the port opened: before the
    // availability says online, so that no consumer takes a retained value of an
    // earlier run for the module's.
    for (const CModuleOutput& output : CModuleOutput::All()) {
        if (!session.Pending(output)) {
            PublishOutput(output, session.Written(output));
        }
    }
    context.link.Publish(context.messages.Topic(id, "availability"), online ? "online" : "offline");
    if (!state.empty()) {
        context.link.Publish(context.messages.Topic(id, "state"), state, kStateQos);
    }
}

void CBridgeModule::Announce() {
    if (context.discovery && check.Done()) {
        check.Announce(context.link,
                       context.messages.Discovery(id, session.Identity(), check.Style()), id,
                       context.say);
    }
}

void CBridgeModule::SetOnline(bool now) {
    if (online != now) {
        online = now;
        if (serving) {
            context.link.Publish(context.messages.Topic(id, "availability"),
                                 online ? "online" : "offline");
        }
    }
}

void CBridgeModule::StopServing() {
    serving = false;
    infoPublished = false;
}

void CBridgeModule::Command(const CModuleOutput& output, int value, const std::string& shown) {
    if (!session.IsOpen()) {
        context.say("ignored " + shown + ": " + Label() + " is not open");
        return;
    }
    if (session.Command(output, value)) {
        // Published once it is written (OnWritten).
        commanded[output.Index()] = value;
        return;
    }
    context.say("could not send " + shown + " to " + Label());
}

void CBridgeModule::PublishInfo() {
    // Before the module names itself too: the id's info names this bridge at once.
    context.link.Publish(context.messages.Topic(id, "info"),
                         context.messages.InfoJson(session.Identity(), Label()));
    infoPublished = session.Identity().matched;
}

void CBridgeModule::PublishOutput(const CModuleOutput& output, int value) {
    // Home Assistant shows a switch or a number whose state is None as unknown.
    context.link.Publish(context.messages.OutputTopic(id, output),
                         value >= 0 ? output.Text(value) : std::string("None"));
}
