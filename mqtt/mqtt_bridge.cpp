#include "mqtt/mqtt_bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <utility>

#include "control/module_host.h"
#include "control/module_session.h"
#include "mqtt/bridge_claims.h"
#include "mqtt/bridge_messages.h"
#include "mqtt/broker_link.h"
#include "protocol/iso_time.h"
#include "protocol/module_output.h"
#include "protocol/telemetry_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using EDiscovery = CBridgeMessages::EDiscovery;

constexpr double kIdentityWaitS = 5.0;
// At most this long the bridge reads what the broker holds, at each connection, before
// it claims and announces; the probe that comes back ends it sooner.
constexpr double kReadingWaitS = 2.0;
// A claim stands this long after it came back from the broker before the bridge serves
// the id: by then a claim of another bridge that crossed it has come too (it needs a
// trip from that bridge through the broker), and the two agree on the winner.
constexpr double kClaimSettleS = 1.0;
// With nothing due sooner, the bridge's own timers are looked at this often.
constexpr double kIdleTurnS = 1.0;
constexpr int kQos = CBrokerLink::kQos;
// A frame's state goes at most once: the next one replaces it within a second, and
// an acknowledgement for each would cost the bridge more than the state itself.
constexpr int kStateQos = 0;
// Commands are taken at QoS 0. The session is clean, so QoS 1 would keep nothing
// over a lost connection; it would only put the broker's queue for the bridge in
// between, and that queue drops the newest commands of a burst once it holds 1000
// (Mosquitto's max_queued_messages): the last command, the one that counts.
constexpr int kCommandQos = 0;

double Since(Clock::time_point at) {
    return std::chrono::duration<double>(Clock::now() - at).count();
}

// The discovery configs that an earlier run or nimla-cli 1.0 left on the broker for a
// node (a module, or the bridge), in either style: looked for before the node is
// announced, so that it keeps its style, or Home Assistant is told first that its
// entities move.
struct CDiscoveryCheck {
    bool done = false;
    int round = 0;                          // the probe that ends the look; 0: none under way
    std::vector<std::string> topics;        // both styles'
    std::vector<std::string> found;         // those the broker holds a config on
    EDiscovery style = EDiscovery::Device;  // what the node is announced in, once done
};

// A topic as a message may name it: whole, unless it is absurdly long.
std::string Shown(const std::string& topic) {
    return topic.size() <= 200 ? topic : topic.substr(0, 200) + "...";
}

// A new name for this run of the bridge, for its probes.
std::string NewRunName() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

using CEvent = CBrokerLink::CEvent;

// Where the bridge is on its connection to the broker (CBrokerLink has the connection's
// own states):
//   Offline     not connected (CBrokerLink's Away or Connecting).
//   Reading     connected and subscribed: reading what the broker holds (the other
//               bridges' claims and statuses, this bridge's former info, discovery
//               configs left behind) until the probe comes back, or kReadingWaitS.
//   Online      its claims and then its status online published; it serves the ids
//               it has won, and goes on watching the other bridges' claims.
// The connection's Connected event moves Offline to Reading; a loss, from Reading or
// Online, goes back to Offline.
enum class EPhase { Offline, Reading, Online };

}  // namespace

class CMqttBridge::CImpl {
public:
    CImpl(CSettings s, CModuleHost& host, std::function<void(const std::string&)> sayLine)
        : settings(std::move(s)),
          say(std::move(sayLine)),
          messages(settings.prefix, settings.discoveryPrefix, settings.bridgeId, settings.version,
                   settings.discoveryStyle.value_or(EDiscovery::Device)),
          claims(settings.bridgeId),
          run(NewRunName()),
          link({settings.host, settings.port, settings.user, settings.password, settings.caFile,
                messages.ClientId(), messages.StatusTopic()},
               say) {
        for (std::size_t i = 0; i < host.Count(); ++i) {
            modules.push_back(std::make_unique<CModule>(*this, host.Session(i)));
            if (i < settings.ids.size()) {
                modules.back()->id = settings.ids[i];
            }
            host.Listen(i, *modules.back());
        }
    }

    // The front-end's side (see CMqttBridge).
    CFailure Start();
    bool Ended() const { return ended; }
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const;
    double DueInS() const;
    void Serve(const CPortWait::CReady& woken);
    void OnStop() { Finish(); }

private:
    // One module on its port, through its session: what happens to it is published
    // while the bridge serves its id.
    class CModule : public IModuleSessionEvents {
    public:
        CModule(CImpl& owner, CModuleSession& hosted) : bridge(owner), session(hosted) {}

        void OnFrame(const CTelemetryRecord& record) override;
        void OnIdentity(const CModuleIdentity& identity) override;
        void OnSilent() override {
            bridge.say(Label() + ": no frame for " + CModuleSession::SilenceFor() +
                       "; offline until it speaks");
            bridge.SetOnline(*this, false);
        }
        void OnSpeaking() override { bridge.say(Label() + " speaks again"); }
        void OnLost() override;
        void OnReopened() override;
        void OnWritten(const CModuleOutput& output, int value) override;
        void OnMerged(const CModuleOutput& output, long count) override;
        std::string Label() const { return session.Port().Label(); }
        // Its claim has come back from the broker and stood for kClaimSettleS.
        bool Settled() const { return claimBack && Since(claimBackAt) >= kClaimSettleS; }

        CImpl& bridge;
        CModuleSession& session;   // the host's
        std::string id;            // claimed once the bridge is online; empty: not named yet
        bool twin = false;         // another port of this bridge has its id: never served
        bool serving = false;      // the bridge publishes under id and takes its commands
        std::int64_t claimMs = 0;  // the claim to id (bridge_claims.h); 0: none yet
        bool claimBack = false;    // it came back from the broker on this connection
        Clock::time_point claimBackAt;
        bool settleSeen = false;     // Decide has run since it settled
        std::string winnerSaid;      // the other bridge last said to serve id
        bool online = false;         // frames come; published while serving
        bool infoPublished = false;  // for the identity the session holds
        CDiscoveryCheck check;
        std::string state;  // the latest state message since the port opened
        // The value last commanded for each output (CModuleOutput's rows), -1 never:
        // what --restore-outputs sends the module again after it (re)opens.
        CModuleOutput::CValues commanded = CModuleOutput::Unknown();
    };

    void Publish(const std::string& topic, const std::string& payload, int qos = kQos) {
        link.Publish(topic, payload, qos);
    }
    void Subscribe(const std::string& filter, int qos = kQos) { link.Subscribe(filter, qos); }
    void Unsubscribe(const std::string& filter) { link.Unsubscribe(filter); }
    // Until the modules without --id named themselves, or kIdentityWaitS: takes the
    // ids the modules give. True once it is over.
    bool ResolveIds();
    // At the end of ResolveIds: false when two modules have one id.
    bool CheckIds();
    // The run ends here, failed: the host stops at its next turn.
    void End() { ended = true; }
    void OnEvent(const CEvent& event);
    // The connection was lost: nothing is served until the next one has read the claims.
    void OnLostBroker();

    // The broker has answered: subscribes to the claims, this bridge's former info and
    // the discovery configs to look for, and sends the probe that ends the reading.
    void OnConnected();
    // Everything asked for at the connection has come: claims, status online,
    // the bridge's device config; then the modules that have won.
    void EndReading();
    // Clears what the bridge published for the modules its former info names, that it
    // serves no more, and that no other bridge serves now.
    void ClearFormerModules();

    // The claims: who serves each id, decided again whenever a claim, a status or a
    // settling time changes it.
    void Decide();
    void StartServing(CModule& module);
    void StopServing(CModule& module, const std::string& winner);
    void PublishBridgeInfo();
    // A claim of this bridge came back from the broker (its own info).
    void OnOwnInfo(const std::string& payload);
    // Seconds until a claim has stood for its settling time; kIdleTurnS when none waits.
    double SettleDueS() const;
    // A module without --id named itself after the start: claimed and looked at as one
    // named at the start, unless another of this bridge's modules has that id.
    void Name(CModule& module, const std::string& id);

    // Discovery: the checks of what the broker holds, a probe round each.
    void StartCheck(CDiscoveryCheck& check, const std::string& id);
    // Starts the checks that are neither done nor under way, the bridge's and each
    // named module's; the caller's next probe ends them.
    std::vector<CDiscoveryCheck*> StartChecks();
    // The same, with a probe of their own: for a module named after the reading.
    void CheckNamedLate();
    int Probe();
    // Probe round `round` came back (or took too long): the checks it ends are done.
    void EndRound(int round);
    bool NoteFormerConfig(const CEvent& event);
    // Decides a node's style from what its check found.
    EDiscovery StyleFor(const CDiscoveryCheck& check, const std::string& id) const;
    // Publishes a node's configs, first moving what the check found of another style.
    void Announce(CDiscoveryCheck& check, const std::string& label, const std::string& id,
                  const std::vector<CBridgeMessages::CRetained>& configs);
    void AnnounceBridge();
    void AnnounceModule(CModule& module);

    // What is published of a served module, in order: its info, its discovery, its
    // outputs, its availability, then its latest state.
    void PublishModule(CModule& module);
    void PublishInfo(CModule& module);
    void PublishOutput(CModule& module, const CModuleOutput& output, int value);
    void SetOnline(CModule& module, bool online);
    void OnCommand(const CEvent& event);
    // Says goodbye to the broker.
    void Finish();

    CSettings settings;
    std::function<void(const std::string&)> say;
    CBridgeMessages messages;
    CBridgeClaims claims;
    const std::string run;  // this run's name, in its probes
    std::vector<std::unique_ptr<CModule>> modules;
    const Clock::time_point startedAt = Clock::now();
    bool idsResolved = false;  // from then on a module that names itself is claimed
    bool ended = false;

    EPhase phase = EPhase::Offline;
    Clock::time_point readingFrom;
    int readingRound = 0;
    // The first reading of the run also reads this bridge's former info, and the
    // bridge that each module's retained info names, for ClearFormerModules.
    bool firstReading = true;
    std::string formerInfo;
    std::map<std::string, std::string> infoBridge;
    CDiscoveryCheck bridgeCheck;
    int probeRound = 0;
    std::map<int, Clock::time_point> openRounds;  // probes sent and not come back

    CBrokerLink link;
};

void CMqttBridge::CImpl::CModule::OnFrame(const CTelemetryRecord& record) {
    state = CBridgeMessages::StateJson(record, HostNowMs());
    bridge.SetOnline(*this, true);
    if (serving) {
        bridge.Publish(bridge.messages.Topic(id, "state"), state, kStateQos);
    }
}

void CMqttBridge::CImpl::CModule::OnIdentity(const CModuleIdentity& identity) {
    // Until its id is known the broker hears nothing of the module. While the bridge
    // starts, ResolveIds takes the ids itself.
    if (!bridge.idsResolved || twin) {
        return;
    }
    if (id.empty()) {
        bridge.Name(*this, CBridgeMessages::IdFromSerial(identity.serialNumber));
    } else if (serving && !infoPublished) {
        // Only what the identity changes: its outputs and availability stand.
        bridge.PublishInfo(*this);
        bridge.AnnounceModule(*this);
    }
}

void CMqttBridge::CImpl::CModule::OnLost() {
    bridge.say("lost " + Label() + "; opening it again " + CModuleSession::ReopenEvery());
    bridge.SetOnline(*this, false);
    // Nothing read before the loss is published again.
    state.clear();
}

void CMqttBridge::CImpl::CModule::OnReopened() {
    bridge.say(Label() + " is open again");
    infoPublished = false;
    state.clear();
    // The module may have restarted with its outputs off: they are not known until
    // written again, which --restore-outputs does at once, in the table's order.
    for (const CModuleOutput& output : CModuleOutput::All()) {
        const int value = commanded[output.Index()];
        if (!(bridge.settings.restoreOutputs && value >= 0 && session.Command(output, value))) {
            if (serving && session.Written(output) < 0) {
                bridge.PublishOutput(*this, output, -1);
            }
        }
    }
}

void CMqttBridge::CImpl::CModule::OnMerged(const CModuleOutput& output, long count) {
    bridge.say((id.empty() ? Label() : id) + ": " + CModuleSession::MergedText(output, count));
}

void CMqttBridge::CImpl::CModule::OnWritten(const CModuleOutput& output, int value) {
    if (serving) {
        bridge.PublishOutput(*this, output, value);
    }
}

// Ids from the modules' INF answers, waited for up to kIdentityWaitS so that the
// modules there start together; one that has not named itself by then is announced
// once it does, never under a made-up id. The sessions ask again every second until
// each module names itself.
bool CMqttBridge::CImpl::ResolveIds() {
    bool waiting = false;
    for (auto& module : modules) {
        if (module->id.empty() && module->session.IsOpen()) {
            if (module->session.Identity().matched) {
                module->id = CBridgeMessages::IdFromSerial(module->session.Identity().serialNumber);
            } else {
                waiting = true;
            }
        }
    }
    return !waiting || Since(startedAt) >= kIdentityWaitS;
}

bool CMqttBridge::CImpl::CheckIds() {
    std::map<std::string, std::string> taken;
    for (auto& module : modules) {
        if (module->id.empty()) {
            say(module->Label() + ": waiting for the module to name itself; --id names it now");
            continue;
        }
        const auto [other, fresh] = taken.emplace(module->id, module->Label());
        if (!fresh) {
            say("the modules on " + other->second + " and " + module->Label() + " have one id, " +
                module->id + ": give each its own with --id");
            return false;
        }
    }
    return true;
}

void CMqttBridge::CImpl::SetOnline(CModule& module, bool online) {
    if (module.online != online) {
        module.online = online;
        if (module.serving) {
            Publish(messages.Topic(module.id, "availability"), online ? "online" : "offline");
        }
    }
}

void CMqttBridge::CImpl::Name(CModule& module, const std::string& id) {
    for (const auto& other : modules) {
        if (other.get() != &module && other->id == id) {
            say("the modules on " + other->Label() + " and " + module.Label() + " have one id, " +
                id + ": give each its own with --id; " + module.Label() + " is not served");
            module.twin = true;
            return;
        }
    }
    module.id = id;
    say(module.Label() + " named itself " + id);
    if (phase != EPhase::Online) {
        // Claimed and looked at when the reading under way, or the next one, ends.
        return;
    }
    module.claimMs = claims.NewClaim(id, HostNowMs());
    PublishBridgeInfo();
    if (settings.discovery) {
        CheckNamedLate();
    }
    Decide();
}

void CMqttBridge::CImpl::PublishModule(CModule& module) {
    PublishInfo(module);
    AnnounceModule(module);
    // Not known, or the value last written since the port opened: before the
    // availability says online, so that no consumer takes a retained value of an
    // earlier run for the module's.
    for (const CModuleOutput& output : CModuleOutput::All()) {
        if (!module.session.Pending(output)) {
            PublishOutput(module, output, module.session.Written(output));
        }
    }
    Publish(messages.Topic(module.id, "availability"), module.online ? "online" : "offline");
    if (!module.state.empty()) {
        Publish(messages.Topic(module.id, "state"), module.state, kStateQos);
    }
}

void CMqttBridge::CImpl::PublishInfo(CModule& module) {
    // Before the module names itself too: the id's info names this bridge at once.
    Publish(messages.Topic(module.id, "info"),
            messages.InfoJson(module.session.Identity(), module.Label()));
    module.infoPublished = module.session.Identity().matched;
}

void CMqttBridge::CImpl::PublishOutput(CModule& module, const CModuleOutput& output, int value) {
    // Home Assistant shows a switch or a number whose state is None as unknown.
    Publish(messages.OutputTopic(module.id, output),
            value >= 0 ? output.Text(value) : std::string("None"));
}

void CMqttBridge::CImpl::PublishBridgeInfo() {
    std::vector<std::string> served;
    std::map<std::string, std::int64_t> claimed;
    for (const auto& module : modules) {
        if (module->serving) {
            served.push_back(module->id);
        }
        if (module->claimMs > 0) {
            claimed[module->id] = module->claimMs;
        }
    }
    Publish(messages.BridgeInfoTopic(),
            CBridgeMessages::BridgeInfoJson(settings.version, served, claimed));
}

void CMqttBridge::CImpl::OnConnected() {
    phase = EPhase::Reading;
    readingFrom = Clock::now();
    // The other bridges' claims, for the whole run; this bridge's own info comes too:
    // retained, what it served before; then each claim of its own as it comes back.
    Subscribe(settings.prefix + "/bridge/+/status");
    Subscribe(settings.prefix + "/bridge/+/info");
    if (firstReading) {
        Subscribe(settings.prefix + "/+/info");
    }
    Subscribe(messages.ProbeTopic());
    const std::vector<CDiscoveryCheck*> started =
        settings.discovery ? StartChecks() : std::vector<CDiscoveryCheck*>{};
    readingRound = Probe();
    for (CDiscoveryCheck* check : started) {
        check->round = readingRound;
    }
}

void CMqttBridge::CImpl::EndReading() {
    phase = EPhase::Online;
    if (firstReading) {
        firstReading = false;
        Unsubscribe(settings.prefix + "/+/info");
        ClearFormerModules();
        infoBridge.clear();
    }
    // What this bridge claims, before its status says online: the others never see
    // its status online beside the claims of an earlier run.
    for (auto& module : modules) {
        if (!module->id.empty() && !module->twin && module->claimMs == 0) {
            module->claimMs = claims.NewClaim(module->id, HostNowMs());
        }
    }
    PublishBridgeInfo();
    Publish(messages.StatusTopic(), "online");
    EndRound(readingRound);
    if (settings.discovery) {
        Subscribe(messages.HomeAssistantStatusTopic());
        // A module named while the reading was under way is looked at now.
        CheckNamedLate();
    }
    Decide();
}

void CMqttBridge::CImpl::ClearFormerModules() {
    for (const std::string& id : CBridgeMessages::BridgeInfoIds(formerInfo)) {
        bool served = false;
        for (const auto& module : modules) {
            served = served || module->id == id;
        }
        if (served) {
            continue;
        }
        // Moved to another PC: that bridge's now, and none of this bridge's to clear.
        std::string now = claims.OtherHolder(id);
        if (const auto named = infoBridge.find(id); now.empty() && named != infoBridge.end() &&
                                                    named->second != settings.bridgeId &&
                                                    claims.Online(named->second)) {
            now = named->second;
        }
        if (!now.empty()) {
            say(id + ", which this bridge served before, has moved to the bridge " + now +
                ", which is online; left its topics alone");
            continue;
        }
        // An empty retained message removes the retained one: Home Assistant drops the
        // device, and no subscriber gets a module that is no longer served.
        for (const std::string& topic : messages.RetainedTopics(id)) {
            Publish(topic, "");
        }
        say("cleared the topics of " + id + ", which this bridge served before and serves no more");
    }
}

void CMqttBridge::CImpl::Decide() {
    if (phase != EPhase::Online) {
        return;
    }
    for (auto& each : modules) {
        CModule& module = *each;
        if (module.id.empty() || module.twin || module.claimMs == 0) {
            continue;
        }
        module.settleSeen = module.Settled();
        const std::string winner = claims.Winner(module.id, module.claimMs);
        if (!winner.empty()) {
            if (module.serving) {
                StopServing(module, winner);
            } else if (winner != module.winnerSaid) {
                say(module.id + " on " + module.Label() + " is served by the bridge " + winner +
                    ", which is online; not serving it here");
            }
            module.winnerSaid = winner;
            continue;
        }
        if (module.serving || !module.Settled() || (settings.discovery && !module.check.done)) {
            continue;
        }
        if (!module.winnerSaid.empty()) {
            say(module.id + " on " + module.Label() + ": the bridge " + module.winnerSaid +
                " serves it no more; serving it here");
            module.winnerSaid.clear();
        }
        StartServing(module);
    }
}

void CMqttBridge::CImpl::StartServing(CModule& module) {
    module.serving = true;
    for (const std::string& filter : messages.CommandFilters({module.id})) {
        Subscribe(filter, kCommandQos);
    }
    PublishBridgeInfo();
    PublishModule(module);
}

void CMqttBridge::CImpl::StopServing(CModule& module, const std::string& winner) {
    // Nothing more under the id: its topics are the winner's now.
    module.serving = false;
    module.infoPublished = false;
    for (const std::string& filter : messages.CommandFilters({module.id})) {
        Unsubscribe(filter);
    }
    PublishBridgeInfo();
    say(module.id + " on " + module.Label() + ": the bridge " + winner +
        " claimed it first; not serving it here any more");
}

void CMqttBridge::CImpl::OnOwnInfo(const std::string& payload) {
    const auto claimed = CBridgeMessages::BridgeInfoClaims(payload);
    for (auto& module : modules) {
        const auto at = claimed.find(module->id);
        if (!module->claimBack && module->claimMs > 0 && at != claimed.end() &&
            at->second == module->claimMs) {
            module->claimBack = true;
            module->claimBackAt = Clock::now();
        }
    }
}

double CMqttBridge::CImpl::SettleDueS() const {
    double due = kIdleTurnS;
    for (const auto& module : modules) {
        if (module->claimBack && !module->settleSeen) {
            due = std::min(due, kClaimSettleS - Since(module->claimBackAt));
        }
    }
    return due;
}

void CMqttBridge::CImpl::StartCheck(CDiscoveryCheck& check, const std::string& id) {
    check.topics = messages.StyleTopics(id, EDiscovery::Device);
    for (const std::string& topic : messages.StyleTopics(id, EDiscovery::PerEntity)) {
        check.topics.push_back(topic);
    }
    check.found.clear();
    for (const std::string& topic : check.topics) {
        Subscribe(topic);
    }
}

std::vector<CDiscoveryCheck*> CMqttBridge::CImpl::StartChecks() {
    std::vector<CDiscoveryCheck*> started;
    const auto start = [&](CDiscoveryCheck& check, const std::string& id) {
        if (!check.done && check.round == 0) {
            StartCheck(check, id);
            started.push_back(&check);
        }
    };
    start(bridgeCheck, "");
    for (auto& module : modules) {
        if (!module->id.empty() && !module->twin) {
            start(module->check, module->id);
        }
    }
    return started;
}

void CMqttBridge::CImpl::CheckNamedLate() {
    const std::vector<CDiscoveryCheck*> started = StartChecks();
    if (!started.empty()) {
        const int round = Probe();
        for (CDiscoveryCheck* check : started) {
            check->round = round;
        }
    }
}

int CMqttBridge::CImpl::Probe() {
    const int round = ++probeRound;
    openRounds[round] = Clock::now();
    const std::string payload = CBridgeMessages::ProbePayload(run, round);
    link.Publish(messages.ProbeTopic(), payload, kQos, false);
    return round;
}

EDiscovery CMqttBridge::CImpl::StyleFor(const CDiscoveryCheck& check, const std::string& id) const {
    if (settings.discoveryStyle) {
        return *settings.discoveryStyle;
    }
    const auto perEntity = messages.StyleTopics(id, EDiscovery::PerEntity);
    for (const std::string& topic : check.found) {
        if (std::find(perEntity.begin(), perEntity.end(), topic) != perEntity.end()) {
            return EDiscovery::PerEntity;
        }
    }
    return EDiscovery::Device;
}

void CMqttBridge::CImpl::EndRound(int round) {
    for (auto at = openRounds.begin(); at != openRounds.end() && at->first <= round;) {
        at = openRounds.erase(at);
    }
    const auto end = [&](CDiscoveryCheck& check) {
        if (check.done || check.round == 0 || check.round > round) {
            return false;
        }
        for (const std::string& topic : check.topics) {
            Unsubscribe(topic);
        }
        check.done = true;
        check.round = 0;
        return true;
    };
    std::string kept;
    bool anyPerEntity = false;
    for (auto& module : modules) {
        if (end(module->check)) {
            module->check.style = StyleFor(module->check, module->id);
            if (!settings.discoveryStyle && module->check.style == EDiscovery::PerEntity) {
                kept += (kept.empty() ? "" : ", ") + module->id;
            }
        }
        anyPerEntity =
            anyPerEntity || (module->check.done && module->check.style == EDiscovery::PerEntity);
    }
    if (end(bridgeCheck)) {
        // The bridge keeps its own style, else follows its modules': a Home Assistant
        // older than device discovery has announced them per entity.
        bridgeCheck.style = StyleFor(bridgeCheck, "");
        if (!settings.discoveryStyle && bridgeCheck.found.empty() && anyPerEntity) {
            bridgeCheck.style = EDiscovery::PerEntity;
        }
        AnnounceBridge();
    }
    if (!kept.empty()) {
        say(kept +
            ": kept the Home Assistant discovery found on the broker, one config for "
            "each entity (nimla-cli 1.0's); --discovery device moves it to one config "
            "for the device (Home Assistant 2024.12 or later)");
    }
}

bool CMqttBridge::CImpl::NoteFormerConfig(const CEvent& event) {
    bool looked = false;
    const auto note = [&](CDiscoveryCheck& check) {
        if (std::find(check.topics.begin(), check.topics.end(), event.topic) ==
            check.topics.end()) {
            return;
        }
        looked = true;
        // A migration left on an old topic is no config: the node has moved from there.
        if (check.round > 0 && event.retained && !event.payload.empty() &&
            !CBridgeMessages::IsMigration(event.payload) &&
            std::find(check.found.begin(), check.found.end(), event.topic) == check.found.end()) {
            check.found.push_back(event.topic);
        }
    };
    note(bridgeCheck);
    for (auto& module : modules) {
        note(module->check);
    }
    return looked;
}

void CMqttBridge::CImpl::Announce(CDiscoveryCheck& check, const std::string& label,
                                  const std::string& id,
                                  const std::vector<CBridgeMessages::CRetained>& configs) {
    const auto current = messages.StyleTopics(id, check.style);
    std::vector<std::string> old;
    for (const std::string& topic : check.found) {
        if (std::find(current.begin(), current.end(), topic) == current.end()) {
            old.push_back(topic);
        }
    }
    check.found.clear();
    // Home Assistant moves an entity from one topic to another, keeping its entity id
    // and history (the unique_id stays), once the old topic has told it so. In this
    // order it logs nothing:
    // - from per entity to the device: each old topic told, then cleared, then the
    //   device config (a config that came while an old one stood would conflict);
    // - from the device to per entity: the device topic told, then the entities'
    //   configs; the device topic keeps that migration, as clearing it would make Home
    //   Assistant warn that there is nothing left to clean up.
    for (const std::string& topic : old) {
        Publish(topic, CBridgeMessages::MigrationPayload());
    }
    if (check.style == EDiscovery::Device) {
        for (const std::string& topic : old) {
            Publish(topic, "");
        }
    }
    for (const auto& config : configs) {
        Publish(config.topic, config.payload);
    }
    if (!old.empty()) {
        say(label + ": moved its Home Assistant discovery from " + std::to_string(old.size()) +
            " old config" + (old.size() == 1 ? "" : "s") + " to " +
            (check.style == EDiscovery::Device ? "one config for the device"
                                               : "one config for each entity"));
    }
}

void CMqttBridge::CImpl::AnnounceBridge() {
    if (settings.discovery && bridgeCheck.done) {
        Announce(bridgeCheck, "the bridge " + settings.bridgeId, "",
                 {messages.BridgeDiscovery(bridgeCheck.style)});
    }
}

void CMqttBridge::CImpl::AnnounceModule(CModule& module) {
    if (settings.discovery && module.check.done) {
        Announce(module.check, module.id, module.id,
                 messages.Discovery(module.id, module.session.Identity(), module.check.style));
    }
}

void CMqttBridge::CImpl::OnEvent(const CEvent& event) {
    // P/bridge/<b>/<leaf>: another bridge's claims and status, this bridge's own info
    // and probe.
    const std::string bridges = settings.prefix + "/bridge/";
    if (event.topic.rfind(bridges, 0) == 0) {
        const std::string rest = event.topic.substr(bridges.size());
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name == settings.bridgeId) {
            if (leaf == "probe") {
                if (const int round = CBridgeMessages::ProbeRound(event.payload, run); round > 0) {
                    if (phase == EPhase::Reading && round >= readingRound) {
                        EndReading();
                    }
                    EndRound(round);
                    Decide();
                }
            } else if (leaf == "info") {
                if (event.retained) {
                    // What this bridge published last time, unless it has published since.
                    if (phase == EPhase::Reading && firstReading) {
                        formerInfo = event.payload;
                    }
                } else {
                    OnOwnInfo(event.payload);
                }
            }
            return;
        }
        if (leaf == "status" || leaf == "info") {
            if (leaf == "status") {
                claims.NoteStatus(name, event.payload);
            } else {
                claims.NoteInfo(name, event.payload);
            }
            Decide();
            return;
        }
    }
    if (firstReading && event.retained && event.topic.size() > settings.prefix.size() + 6 &&
        event.topic.rfind(settings.prefix + "/", 0) == 0 &&
        event.topic.compare(event.topic.size() - 5, 5, "/info") == 0) {
        const std::string id = event.topic.substr(settings.prefix.size() + 1,
                                                  event.topic.size() - settings.prefix.size() - 6);
        if (id.find('/') == std::string::npos) {
            const auto info = nlohmann::json::parse(event.payload, nullptr, false);
            if (info.is_object() && info.contains("bridge") && info["bridge"].is_string()) {
                infoBridge[id] = info["bridge"].get<std::string>();
            }
            return;
        }
    }
    if (NoteFormerConfig(event)) {
        return;
    }
    if (settings.discovery && event.topic == messages.HomeAssistantStatusTopic()) {
        // Home Assistant has restarted: it asks for the entities again, the bridge's
        // device first, as the modules' point to it.
        if (event.payload == "online") {
            AnnounceBridge();
            for (auto& module : modules) {
                if (module->serving) {
                    AnnounceModule(*module);
                }
            }
        }
        return;
    }
    OnCommand(event);
}

void CMqttBridge::CImpl::OnCommand(const CEvent& event) {
    CBridgeMessages::CCommand command;
    std::string why;
    if (!messages.ParseCommand(event.topic, event.payload, &command, &why)) {
        say("ignored " + Shown(event.topic) + ": " + why);
        return;
    }
    if (event.retained) {
        // A command left on the broker from another time must not switch anything.
        say("ignored " + Shown(event.topic) + ": a retained command, not one given now");
        return;
    }
    CModule* target = nullptr;
    for (auto& module : modules) {
        target = module->serving && module->id == command.id ? module.get() : target;
    }
    if (target == nullptr) {
        // Only just given up to another bridge: its subscription is on the way out.
        say("ignored " + Shown(event.topic) + ": this bridge serves no module " + command.id);
        return;
    }
    if (!target->session.IsOpen()) {
        say("ignored " + Shown(event.topic) + ": " + target->Label() + " is not open");
        return;
    }
    if (target->session.Command(*command.output, command.value)) {
        // Published once it is written (OnWritten).
        target->commanded[command.output->Index()] = command.value;
        return;
    }
    say("could not send " + Shown(event.topic) + " to " + target->Label());
}

void CMqttBridge::CImpl::OnLostBroker() {
    phase = EPhase::Offline;
    // Served again once the next connection has read the claims and the claims have
    // come back; a look cut short starts again.
    openRounds.clear();
    bridgeCheck.round = 0;
    for (auto& module : modules) {
        module->serving = false;
        module->claimBack = false;
        module->settleSeen = false;
        module->check.round = 0;
    }
}

void CMqttBridge::CImpl::Finish() {
    if (link.Connected()) {
        for (auto& module : modules) {
            SetOnline(*module, false);
        }
        Publish(messages.StatusTopic(), "offline");
        link.Finish();
    }
}

CFailure CMqttBridge::CImpl::Start() {
    return link.Open();
}

void CMqttBridge::CImpl::Serve(const CPortWait::CReady& woken) {
    if (ended) {
        return;
    }
    if (!idsResolved) {
        if (!ResolveIds()) {
            return;
        }
        if (!CheckIds()) {
            End();
            return;
        }
        idsResolved = true;
        link.Start();
    }
    link.Serve(woken);
    for (const CEvent& event : link.TakeEvents()) {
        switch (event.kind) {
            case CEvent::EKind::Connected:
                OnConnected();
                break;
            case CEvent::EKind::Refused:
                say("the broker refused the bridge: " + event.refusal);
                End();
                return;
            case CEvent::EKind::Lost:
                OnLostBroker();
                break;
            case CEvent::EKind::Message:
                OnEvent(event);
                break;
        }
    }
    // A probe that does not come back (a broker that drops it) ends its look late.
    if (phase == EPhase::Reading && Since(readingFrom) >= kReadingWaitS) {
        EndReading();
    }
    if (!openRounds.empty() && Since(openRounds.begin()->second) >= kReadingWaitS) {
        EndRound(openRounds.begin()->first);
        Decide();
    }
    if (phase == EPhase::Online && SettleDueS() <= 0) {
        Decide();
    }
    link.Flush();
}

double CMqttBridge::CImpl::DueInS() const {
    if (ended) {
        return 0;
    }
    double due = link.DueInS();
    if (!idsResolved) {
        return std::min(due, kIdentityWaitS - Since(startedAt));
    }
    if (phase == EPhase::Reading) {
        due = std::min(due, kReadingWaitS - Since(readingFrom));
    }
    if (!openRounds.empty()) {
        due = std::min(due, kReadingWaitS - Since(openRounds.begin()->second));
    }
    if (phase == EPhase::Online) {
        due = std::min(due, SettleDueS());
    }
    return due;
}

void CMqttBridge::CImpl::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    link.AddSockets(sockets);
}

CMqttBridge::CMqttBridge(CSettings settings, CModuleHost& host,
                         std::function<void(const std::string&)> say)
    : impl(std::make_unique<CImpl>(std::move(settings), host, std::move(say))) {}

CMqttBridge::~CMqttBridge() = default;

CFailure CMqttBridge::Start() {
    return impl->Start();
}

bool CMqttBridge::Ended() const {
    return impl->Ended();
}

void CMqttBridge::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    impl->AddSockets(sockets);
}

double CMqttBridge::DueInS() const {
    return impl->DueInS();
}

void CMqttBridge::Serve(const CPortWait::CReady& woken) {
    impl->Serve(woken);
}

void CMqttBridge::OnStop() {
    impl->OnStop();
}
