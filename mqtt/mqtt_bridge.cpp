#include "mqtt/mqtt_bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "control/module_host.h"
#include "mqtt/bridge_claims.h"
#include "mqtt/bridge_messages.h"
#include "mqtt/bridge_module.h"
#include "mqtt/broker_link.h"
#include "mqtt/discovery_check.h"
#include "protocol/iso_time.h"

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
// Commands are taken at QoS 0. The session is clean, so QoS 1 would keep nothing
// over a lost connection; it would only put the broker's queue for the bridge in
// between, and that queue drops the newest commands of a burst once it holds 1000
// (Mosquitto's max_queued_messages): the last command, the one that counts.
constexpr int kCommandQos = 0;

double Since(Clock::time_point at) {
    return std::chrono::duration<double>(Clock::now() - at).count();
}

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
        const CBridgeModule::CContext context{
            link,
            messages,
            say,
            settings.discovery,
            settings.restoreOutputs,
            [this](CBridgeModule& module, const std::string& id) { Name(module, id); }};
        for (std::size_t i = 0; i < host.Count(); ++i) {
            modules.push_back(std::make_unique<CBridgeModule>(context, host.Session(i)));
            if (i < settings.ids.size()) {
                modules.back()->id = settings.ids[i];
            }
            host.Listen(i, *modules.back());
        }
    }

    // The front-end's side (see CMqttBridge).
    CFailure Start() { return link.Open(); }
    bool Ended() const { return ended; }
    CStats Stats() const { return {link.Connected(), link.Published()}; }
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const { link.AddSockets(sockets); }
    double DueInS() const;
    void Serve(const CPortWait::CReady& woken);
    void OnStop() { Finish(); }

private:
    void Publish(const std::string& topic, const std::string& payload) {
        link.Publish(topic, payload);
    }
    // Until the modules without --id named themselves, or kIdentityWaitS: takes the
    // ids the modules give. True once it is over.
    bool ResolveIds();
    // At the end of ResolveIds: false when two modules have one id.
    bool CheckIds();
    // The run ends here, failed: the host stops at its next turn.
    void End() { ended = true; }

    // The connection's phases (EPhase).
    // The broker has answered: subscribes to the claims, this bridge's former info and
    // the discovery configs to look for, and sends the probe that ends the reading.
    void OnConnected();
    // Everything asked for at the connection has come: claims, status online,
    // the bridge's device config; then the modules that have won.
    void EndReading();
    // The connection was lost: nothing is served until the next one has read the claims.
    void OnLostBroker();
    // Says goodbye to the broker.
    void Finish();

    // What comes from the broker, by where it comes from.
    void OnMessage(const CEvent& event);
    // P/bridge/<name>/<leaf>: another bridge's claims and status, this bridge's own info
    // and probe.
    void OnBridgeTopic(const std::string& name, const std::string& leaf, const CEvent& event);
    // P/<id>/info: at the first reading, the retained ones say which bridge served each
    // id last.
    bool NoteFormerInfo(const CEvent& event);
    void OnCommand(const CEvent& event);

    // The claims: who serves each id, decided again whenever a claim, a status or a
    // settling time changes it.
    void Decide();
    void StartServing(CBridgeModule& module);
    void StopServing(CBridgeModule& module, const std::string& winner);
    void PublishBridgeInfo();
    // A claim of this bridge came back from the broker (its own info).
    void OnOwnInfo(const std::string& payload);
    // Seconds until a claim has stood for its settling time; kIdleTurnS when none waits.
    double SettleDueS() const;
    static bool Settled(const CBridgeModule& module) {
        return module.claim.back && Since(module.claim.backAt) >= kClaimSettleS;
    }
    // A module without --id named itself after the start: claimed and looked at as one
    // named at the start, unless another of this bridge's modules has that id.
    void Name(CBridgeModule& module, const std::string& id);
    // Clears what the bridge published for the modules its former info names, that it
    // serves no more, and that no other bridge serves now.
    void ClearFormerModules();

    // Discovery's looks at the broker (discovery_check.h), a probe round each: begins
    // those that are neither done nor under way, the bridge's and each named module's;
    // the caller's next probe ends them.
    std::vector<CDiscoveryCheck*> BeginChecks();
    // The same, with a probe of their own: for a module named after the reading.
    void CheckNamedLate();
    int Probe();
    // Probe round `round` came back (or took too long): the looks it ends are done, and
    // the bridge's device announced.
    void EndRound(int round);
    void AnnounceBridge();

    CSettings settings;
    std::function<void(const std::string&)> say;
    CBridgeMessages messages;
    CBridgeClaims claims;
    const std::string run;  // this run's name, in its probes
    std::vector<std::unique_ptr<CBridgeModule>> modules;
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

void CMqttBridge::CImpl::OnConnected() {
    phase = EPhase::Reading;
    readingFrom = Clock::now();
    // The other bridges' claims, for the whole run; this bridge's own info comes too:
    // retained, what it served before; then each claim of its own as it comes back.
    link.Subscribe(settings.prefix + "/bridge/+/status");
    link.Subscribe(settings.prefix + "/bridge/+/info");
    if (firstReading) {
        link.Subscribe(settings.prefix + "/+/info");
    }
    link.Subscribe(messages.ProbeTopic());
    const std::vector<CDiscoveryCheck*> started =
        settings.discovery ? BeginChecks() : std::vector<CDiscoveryCheck*>{};
    readingRound = Probe();
    for (CDiscoveryCheck* check : started) {
        check->Await(readingRound);
    }
}

void CMqttBridge::CImpl::EndReading() {
    phase = EPhase::Online;
    if (firstReading) {
        firstReading = false;
        link.Unsubscribe(settings.prefix + "/+/info");
        ClearFormerModules();
        infoBridge.clear();
    }
    // What this bridge claims, before its status says online: the others never see
    // its status online beside the claims of an earlier run.
    for (auto& module : modules) {
        if (!module->id.empty() && !module->twin && module->claim.ms == 0) {
            module->claim.ms = claims.NewClaim(module->id, HostNowMs());
        }
    }
    PublishBridgeInfo();
    Publish(messages.StatusTopic(), "online");
    EndRound(readingRound);
    if (settings.discovery) {
        link.Subscribe(messages.HomeAssistantStatusTopic());
        // A module named while the reading was under way is looked at now.
        CheckNamedLate();
    }
    Decide();
}

void CMqttBridge::CImpl::OnLostBroker() {
    phase = EPhase::Offline;
    // Served again once the next connection has read the claims and the claims have
    // come back; a look cut short starts again.
    openRounds.clear();
    bridgeCheck.Abandon();
    for (auto& module : modules) {
        module->serving = false;
        module->claim.back = false;
        module->claim.settleSeen = false;
        module->check.Abandon();
    }
}

void CMqttBridge::CImpl::Finish() {
    if (link.Connected()) {
        for (auto& module : modules) {
            module->SetOnline(false);
        }
        Publish(messages.StatusTopic(), "offline");
        link.Finish();
    }
}

void CMqttBridge::CImpl::OnMessage(const CEvent& event) {
    const std::string bridges = settings.prefix + "/bridge/";
    if (event.topic.rfind(bridges, 0) == 0) {
        const std::string rest = event.topic.substr(bridges.size());
        const std::size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name == settings.bridgeId || leaf == "status" || leaf == "info") {
            OnBridgeTopic(name, leaf, event);
            return;
        }
    }
    if (NoteFormerInfo(event)) {
        return;
    }
    bool looked = bridgeCheck.Note(event.topic, event.payload, event.retained);
    for (auto& module : modules) {
        looked = module->check.Note(event.topic, event.payload, event.retained) || looked;
    }
    if (looked) {
        return;
    }
    if (settings.discovery && event.topic == messages.HomeAssistantStatusTopic()) {
        // Home Assistant has restarted: it asks for the entities again, the bridge's
        // device first, as the modules' point to it.
        if (event.payload == "online") {
            AnnounceBridge();
            for (auto& module : modules) {
                if (module->serving) {
                    module->Announce();
                }
            }
        }
        return;
    }
    OnCommand(event);
}

void CMqttBridge::CImpl::OnBridgeTopic(const std::string& name, const std::string& leaf,
                                       const CEvent& event) {
    if (name != settings.bridgeId) {
        if (leaf == "status") {
            claims.NoteStatus(name, event.payload);
        } else {
            claims.NoteInfo(name, event.payload);
        }
        Decide();
    } else if (leaf == "probe") {
        if (const int round = CBridgeMessages::ProbeRound(event.payload, run); round > 0) {
            if (phase == EPhase::Reading && round >= readingRound) {
                EndReading();
            }
            EndRound(round);
            Decide();
        }
    } else if (leaf == "info") {
        if (!event.retained) {
            OnOwnInfo(event.payload);
        } else if (phase == EPhase::Reading && firstReading) {
            // What this bridge published last time, unless it has published since.
            formerInfo = event.payload;
        }
    }
}

bool CMqttBridge::CImpl::NoteFormerInfo(const CEvent& event) {
    const std::string& topic = event.topic;
    const std::size_t prefix = settings.prefix.size() + 1;
    if (topic.size() <= prefix + 5 || topic.compare(0, prefix, settings.prefix + "/") != 0 ||
        topic.compare(topic.size() - 5, 5, "/info") != 0) {
        return false;
    }
    const std::string id = topic.substr(prefix, topic.size() - prefix - 5);
    if (id.find('/') != std::string::npos) {
        return false;
    }
    // Only what the broker held counts. Another bridge's info published while the
    // subscription stood, or one still on its way after it ended, is no command either.
    if (!firstReading || !event.retained) {
        return true;
    }
    const auto info = nlohmann::json::parse(event.payload, nullptr, false);
    if (info.is_object() && info.contains("bridge") && info["bridge"].is_string()) {
        infoBridge[id] = info["bridge"].get<std::string>();
    }
    return true;
}

void CMqttBridge::CImpl::OnCommand(const CEvent& event) {
    CBridgeMessages::CCommand command;
    if (const CFailure failure = messages.ParseCommand(event.topic, event.payload, &command);
        failure.Failed()) {
        say("ignored " + Shown(event.topic) + ": " + failure.detail);
        return;
    }
    if (event.retained) {
        // A command left on the broker from another time must not switch anything.
        say("ignored " + Shown(event.topic) + ": a retained command, not one given now");
        return;
    }
    for (auto& module : modules) {
        if (module->serving && module->id == command.id) {
            module->Command(*command.output, command.value, Shown(event.topic));
            return;
        }
    }
    // Only just given up to another bridge: its subscription is on the way out.
    say("ignored " + Shown(event.topic) + ": this bridge serves no module " + command.id);
}

void CMqttBridge::CImpl::Decide() {
    if (phase != EPhase::Online) {
        return;
    }
    for (auto& each : modules) {
        CBridgeModule& module = *each;
        if (module.id.empty() || module.twin || module.claim.ms == 0) {
            continue;
        }
        module.claim.settleSeen = Settled(module);
        const std::string winner = claims.Winner(module.id, module.claim.ms);
        if (!winner.empty()) {
            if (module.serving) {
                StopServing(module, winner);
            } else if (winner != module.claim.winnerSaid) {
                say(module.id + " on " + module.Label() + " is served by the bridge " + winner +
                    ", which is online; not serving it here");
            }
            module.claim.winnerSaid = winner;
            continue;
        }
        if (module.serving || !Settled(module) || (settings.discovery && !module.check.Done())) {
            continue;
        }
        if (!module.claim.winnerSaid.empty()) {
            say(module.id + " on " + module.Label() + ": the bridge " + module.claim.winnerSaid +
                " serves it no more; serving it here");
            module.claim.winnerSaid.clear();
        }
        StartServing(module);
    }
}

void CMqttBridge::CImpl::StartServing(CBridgeModule& module) {
    module.serving = true;
    for (const std::string& filter : messages.CommandFilters({module.id})) {
        link.Subscribe(filter, kCommandQos);
    }
    PublishBridgeInfo();
    module.PublishAll();
}

void CMqttBridge::CImpl::StopServing(CBridgeModule& module, const std::string& winner) {
    // Nothing more under the id: its topics are the winner's now.
    module.StopServing();
    for (const std::string& filter : messages.CommandFilters({module.id})) {
        link.Unsubscribe(filter);
    }
    PublishBridgeInfo();
    say(module.id + " on " + module.Label() + ": the bridge " + winner +
        " claimed it first; not serving it here any more");
}

void CMqttBridge::CImpl::PublishBridgeInfo() {
    std::vector<std::string> served;
    std::map<std::string, std::int64_t> claimed;
    for (const auto& module : modules) {
        if (module->serving) {
            served.push_back(module->id);
        }
        if (module->claim.ms > 0) {
            claimed[module->id] = module->claim.ms;
        }
    }
    Publish(messages.BridgeInfoTopic(),
            CBridgeMessages::BridgeInfoJson(settings.version, served, claimed));
}

void CMqttBridge::CImpl::OnOwnInfo(const std::string& payload) {
    const auto claimed = CBridgeMessages::BridgeInfoClaims(payload);
    for (auto& module : modules) {
        const auto at = claimed.find(module->id);
        if (!module->claim.back && module->claim.ms > 0 && at != claimed.end() &&
            at->second == module->claim.ms) {
            module->claim.back = true;
            module->claim.backAt = Clock::now();
        }
    }
}

double CMqttBridge::CImpl::SettleDueS() const {
    double due = kIdleTurnS;
    for (const auto& module : modules) {
        if (module->claim.back && !module->claim.settleSeen) {
            due = std::min(due, kClaimSettleS - Since(module->claim.backAt));
        }
    }
    return due;
}

void CMqttBridge::CImpl::Name(CBridgeModule& module, const std::string& id) {
    if (!idsResolved) {
        // While the bridge starts, ResolveIds takes the ids itself.
        return;
    }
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
    module.claim.ms = claims.NewClaim(id, HostNowMs());
    PublishBridgeInfo();
    if (settings.discovery) {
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

std::vector<CDiscoveryCheck*> CMqttBridge::CImpl::BeginChecks() {
    std::vector<CDiscoveryCheck*> started;
    if (bridgeCheck.Begin(link, messages, "")) {
        started.push_back(&bridgeCheck);
    }
    for (auto& module : modules) {
        if (!module->id.empty() && !module->twin &&
            module->check.Begin(link, messages, module->id)) {
            started.push_back(&module->check);
        }
    }
    return started;
}

void CMqttBridge::CImpl::CheckNamedLate() {
    const std::vector<CDiscoveryCheck*> started = BeginChecks();
    if (!started.empty()) {
        const int round = Probe();
        for (CDiscoveryCheck* check : started) {
            check->Await(round);
        }
    }
}

int CMqttBridge::CImpl::Probe() {
    const int round = ++probeRound;
    openRounds[round] = Clock::now();
    link.Publish(messages.ProbeTopic(), CBridgeMessages::ProbePayload(run, round), kQos, false);
    return round;
}

void CMqttBridge::CImpl::EndRound(int round) {
    for (auto at = openRounds.begin(); at != openRounds.end() && at->first <= round;) {
        at = openRounds.erase(at);
    }
    std::string kept;
    bool anyPerEntity = false;
    for (auto& module : modules) {
        if (module->check.End(link, round, settings.discoveryStyle) && !settings.discoveryStyle &&
            module->check.Style() == EDiscovery::PerEntity) {
            kept += (kept.empty() ? "" : ", ") + module->id;
        }
        anyPerEntity = anyPerEntity ||
                       (module->check.Done() && module->check.Style() == EDiscovery::PerEntity);
    }
    if (bridgeCheck.End(link, round, settings.discoveryStyle)) {
        // The bridge keeps its own style, else follows its modules': a Home Assistant
        // older than device discovery has announced them per entity.
        if (!settings.discoveryStyle && !bridgeCheck.FoundAny() && anyPerEntity) {
            bridgeCheck.SetStyle(EDiscovery::PerEntity);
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

void CMqttBridge::CImpl::AnnounceBridge() {
    if (settings.discovery) {
        bridgeCheck.Announce(link, {messages.BridgeDiscovery(bridgeCheck.Style())},
                             "the bridge " + settings.bridgeId, say);
    }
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
                OnMessage(event);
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

CMqttBridge::CStats CMqttBridge::Stats() const {
    return impl->Stats();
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
