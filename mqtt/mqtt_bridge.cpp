#include "mqtt/mqtt_bridge.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <utility>

#include "control/module_session.h"
#include "control/port_wait.h"
#include "modbus/modbus_server.h"
#include "mqtt/bridge_messages.h"
#include "protocol/iso_time.h"
#include "protocol/module_output.h"
#include "protocol/telemetry_record.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kIdentityWaitS = 5.0;
// At most this long the bridge reads the broker's retained infos, at its first
// connection, before it claims its modules' ids; a probe that comes back ends it sooner.
constexpr double kClaimsWaitS = 2.0;
// While the broker is away the bridge tries every 2 s, the first time 1 s after a loss.
constexpr double kBrokerRetryS = 2.0;
constexpr double kBrokerLostRetryS = 1.0;
// The bridge waits for its ports, the Modbus sockets and the broker's socket together
// (port_wait.h), so a frame is published as its closing line arrives; it looks at its
// timers and a stop request at least this often.
constexpr double kTurnS = 0.1;
// How long each of Finish's turns waits for the broker's acknowledgements.
constexpr int kFinishTickMs = 20;
constexpr int kQos = 1;
// A frame's state goes at most once: the next one replaces it within a second, and
// an acknowledgement for each would cost the bridge more than the state itself.
constexpr int kStateQos = 0;
// Commands are taken at QoS 0. The session is clean, so QoS 1 would keep nothing
// over a lost connection; it would only put the broker's queue for the bridge in
// between, and that queue drops the newest commands of a burst once it holds 1000
// (Mosquitto's max_queued_messages): the last command, the one that counts.
constexpr int kCommandQos = 0;
constexpr int kKeepAliveS = 30;
// At most this many packets are read from the broker in one turn of the loop.
constexpr int kPacketsPerTurn = 256;

double Since(Clock::time_point at) {
    return std::chrono::duration<double>(Clock::now() - at).count();
}

// Whether the discovery configs of the other style, which an earlier run or nimla-cli
// 1.0 may have left on the broker, have been looked for: a device is announced only
// after that, so that Home Assistant is told first that its entities move.
struct CDiscoveryCheck {
    bool done = false;
    int round = 0;                    // the probe that ends the look; 0: none under way
    std::vector<std::string> topics;  // the other style's
    std::vector<std::string> found;   // those the broker holds a config on
};

// What libmosquitto's callbacks tell, from inside its calls: handled after them, at the
// next turn, where the bridge's state may change.
struct CEvent {
    enum class EKind { Connected, Refused, Lost, Message, TlsFailed } kind;
    int code = 0;
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A topic as a message may name it: whole, unless it is absurdly long.
std::string Shown(const std::string& topic) {
    return topic.size() <= 200 ? topic : topic.substr(0, 200) + "...";
}

}  // namespace

class CMqttBridge::CImpl {
public:
    CImpl(CSettings s, std::function<void(const std::string&)> sayLine, std::function<bool()> stop)
        : settings(std::move(s)),
          say(std::move(sayLine)),
          stopRequested(std::move(stop)),
          messages(settings.prefix, settings.discoveryPrefix, settings.bridgeId, settings.version,
                   settings.discoveryStyle) {}

    ~CImpl() {
        if (client != nullptr) {
            mosquitto_destroy(client);
        }
        mosquitto_lib_cleanup();
    }

    bool Run();

private:
    // One module on its port, through its session: what happens to it is published.
    class CModule : public IModuleSessionEvents {
    public:
        CModule(CImpl& owner, CPortTarget where) : bridge(owner), session(std::move(where), *this) {
            session.ReopenAfterLoss(true);
        }

        void OnFrame(const CTelemetryRecord& record) override;
        void OnIdentity(const CModuleIdentity& identity) override;
        void OnSilent() override {
            bridge.say(Label() + ": no frame for 5 s; offline until it speaks");
            bridge.SetOnline(*this, false);
        }
        void OnSpeaking() override { bridge.say(Label() + " speaks again"); }
        void OnLost() override;
        void OnReopened() override;
        void OnWritten(const CModuleOutput& output, int value) override;
        void OnMerged(const CModuleOutput& output, long count) override;
        std::string Label() const { return session.Port().Label(); }

        CImpl& bridge;
        CModuleSession session;
        std::string id;
        bool online = false;         // as last published
        bool infoPublished = false;  // for the identity the session holds
        bool refused = false;        // its id is another online bridge's
        CDiscoveryCheck check;
        std::string state;  // the latest state message since the port opened
        // The value last commanded for each output (CModuleOutput's rows), -1 never:
        // what --restore-outputs sends the module again after it (re)opens.
        int commanded[CModuleOutput::kRelayCount + 1] = {-1, -1, -1, -1, -1};
    };

    bool OpenClient(std::string* error);
    void Publish(const std::string& topic, const std::string& payload, int qos = kQos);
    void OpenModules();
    bool ResolveIds();
    void OnConnected();
    // Everything of the module; without availability when only its identity is new.
    void PublishModule(CModule& module, bool availability = true);
    void PublishOutput(CModule& module, const CModuleOutput& output, int value);
    bool TryConnect();
    // libmosquitto's work: before the wait, what is to be written and the keep-alive;
    // after it, what came.
    void Network(bool afterWait);
    void SetOnline(CModule& module, bool online);
    // A module without --id named itself after the start: served from now on, unless
    // another module has that id.
    void Name(CModule& module, const std::string& id);
    std::vector<std::string> ServedIds() const;
    void OnMessage(const CEvent& event);
    // Clears what the bridge published for the modules its former info names and it
    // serves no more.
    void ClearFormerModules(const std::string& payload);
    // Whether topic is a module's info or a bridge's status, which only the claims
    // check reads; it notes them while it runs.
    bool NoteClaim(const CEvent& event);
    void StartClaims();
    // A message to this bridge itself: the broker handles a client's messages in
    // order, so once it comes back, the retained messages of the subscriptions made
    // before it have all come.
    std::string ProbeTopic() const;
    void Probe(const std::string& payload);
    // Whether the node's check is done; if not, starts it. id "" is the bridge's own.
    bool Checked(CDiscoveryCheck& check, const std::string& id);
    void AnnounceBridge();
    // The checks that probe round has ended: configs of the other style moved, and
    // the devices announced.
    void EndChecks(int round);
    void Migrate(CDiscoveryCheck& check, const std::string& label,
                 const std::vector<CBridgeMessages::CRetained>& configs);
    // Whether topic is one the checks look at: a config left there is noted.
    bool NoteFormerConfig(const CEvent& event);
    // Leaves out the modules whose ids another online bridge serves; false when none
    // is left to serve.
    bool DecideClaims();
    // The online bridge other than this one that serves id; empty for none.
    std::string OtherBridge(const std::string& id) const;
    // Says goodbye to the broker and closes the ports; returns served, so that the run
    // ends with return Finish(...).
    bool Finish(bool served);
    std::deque<CEvent> TakeEvents();

    CSettings settings;
    std::function<void(const std::string&)> say;
    std::function<bool()> stopRequested;
    CBridgeMessages messages;
    std::vector<std::unique_ptr<CModule>> modules;
    std::unique_ptr<CModbusGateway> gateway;
    bool idsResolved = false;  // from then on a module that names itself is served
    // The ids other bridges serve, from the retained infos read at the first connection,
    // and those bridges' statuses.
    bool claimsChecked = false;
    bool checkingClaims = false;
    bool claimsProbed = false;  // everything retained for the check has come
    CDiscoveryCheck bridgeCheck;
    int probeRound = 0;
    Clock::time_point claimsFrom;
    std::map<std::string, std::string> claimedBy;
    std::map<std::string, std::string> bridgeStatus;
    mosquitto* client = nullptr;
    bool connected = false;
    bool everConnected = false;
    // A connection, or an attempt at one, is under way: libmosquitto works it on the
    // bridge's thread (Network), its socket among what the bridge waits for.
    bool started = false;
    Clock::time_point lastTry = Clock::now();
    double retryS = 0;  // after a loss 1 s, then 2 s while the broker stays away
    bool unreachableSaid = false;
    std::string tlsFailureSaid;  // since the last connection
    bool hostNameFailed = false;

    int inFlight = 0;         // publishes not acknowledged yet
    unsigned long heard = 0;  // packets that libmosquitto's callbacks told of
    std::deque<CEvent> queue;

    static void OnConnectCallback(mosquitto*, void* self, int code);
    static void OnDisconnectCallback(mosquitto*, void* self, int code);
    static void OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLogCallback(mosquitto*, void* self, int level, const char* text);
    static void OnPublishCallback(mosquitto*, void* self, int) {
        --static_cast<CImpl*>(self)->inFlight;
        ++static_cast<CImpl*>(self)->heard;
    }
    static void OnSubscribeCallback(mosquitto*, void* self, int, int, const int*) {
        ++static_cast<CImpl*>(self)->heard;
    }
    static void OnUnsubscribeCallback(mosquitto*, void* self, int) {
        ++static_cast<CImpl*>(self)->heard;
    }
    void Push(CEvent event) {
        queue.push_back(std::move(event));
        ++heard;
    }
    // Waits until a port, a Modbus socket or the broker's socket has something, or a
    // timer of a session or of the bridge is due.
    // unnamedOnly: the ports of modules without an id only.
    void WaitForWork(double dueInS, bool unnamedOnly = false);
    // Which modules' ports the last wait found with bytes, in the modules' order.
    std::vector<bool> portsReady;
};

void CMqttBridge::CImpl::CModule::OnFrame(const CTelemetryRecord& record) {
    state = CBridgeMessages::StateJson(record, HostNowMs());
    bridge.SetOnline(*this, true);
    if (!id.empty()) {
        bridge.Publish(bridge.messages.Topic(id, "state"), state, kStateQos);
    }
}

void CMqttBridge::CImpl::CModule::OnIdentity(const CModuleIdentity& identity) {
    // Until its id is known the broker hears nothing of the module; then all of it.
    // While the bridge starts, ResolveIds takes the ids itself.
    if (!bridge.idsResolved || refused) {
        return;
    }
    if (id.empty()) {
        bridge.Name(*this, CBridgeMessages::IdFromSerial(identity.serialNumber));
    } else if (!infoPublished) {
        bridge.PublishModule(*this, false);
    }
}

void CMqttBridge::CImpl::CModule::OnLost() {
    bridge.say("lost " + Label() + "; opening it again every second");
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
            if (!id.empty() && session.Written(output) < 0) {
                bridge.PublishOutput(*this, output, -1);
            }
        }
    }
}

void CMqttBridge::CImpl::CModule::OnMerged(const CModuleOutput& output, long count) {
    bridge.say(id + ": " + CModuleSession::MergedText(output, count));
}

void CMqttBridge::CImpl::CModule::OnWritten(const CModuleOutput& output, int value) {
    if (!id.empty()) {
        bridge.PublishOutput(*this, output, value);
    }
}

void CMqttBridge::CImpl::OnConnectCallback(mosquitto*, void* self, int code) {
    static_cast<CImpl*>(self)->Push(
        {code == 0 ? CEvent::EKind::Connected : CEvent::EKind::Refused, code, "", "", false});
}

void CMqttBridge::CImpl::OnDisconnectCallback(mosquitto*, void* self, int code) {
    static_cast<CImpl*>(self)->Push({CEvent::EKind::Lost, code, "", "", false});
}

void CMqttBridge::CImpl::OnMessageCallback(mosquitto*, void* self, const mosquitto_message* m) {
    CEvent event{CEvent::EKind::Message, 0, m->topic != nullptr ? m->topic : "", "", m->retain};
    if (m->payloadlen > 0) {
        event.payload.assign(static_cast<const char*>(m->payload),
                             static_cast<std::size_t>(m->payloadlen));
    }
    static_cast<CImpl*>(self)->Push(std::move(event));
}

// libmosquitto says why a TLS handshake failed only in its log: the reason becomes an
// event. Its other log lines are left out.
void CMqttBridge::CImpl::OnLogCallback(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    auto* bridge = static_cast<CImpl*>(self);
    std::string reason = text;
    if (reason.find("host name verification failed") != std::string::npos) {
        reason = "the broker's certificate does not name the host (host name verification failed)";
        // OpenSSL's own line about the same certificate follows: it says less.
        bridge->hostNameFailed = true;
    } else if (reason.rfind("OpenSSL Error", 0) == 0) {
        if (std::exchange(bridge->hostNameFailed, false)) {
            return;
        }
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
        const std::size_t at = reason.rfind(':');
        reason = reason.substr(at == std::string::npos ? 0 : at + 1);
        if (reason == "certificate verify failed") {
            reason += " (the broker's certificate is not signed by a CA of --cafile)";
        }
    } else {
        return;
    }
    bridge->Push({CEvent::EKind::TlsFailed, 0, "", reason, false});
}

std::deque<CEvent> CMqttBridge::CImpl::TakeEvents() {
    std::deque<CEvent> taken;
    taken.swap(queue);
    return taken;
}

void CMqttBridge::CImpl::Publish(const std::string& topic, const std::string& payload, int qos) {
    // Nothing is queued while the broker is away: everything that matters is
    // published again once it is back.
    if (connected &&
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, true) == MOSQ_ERR_SUCCESS) {
        ++inFlight;
    }
}

bool CMqttBridge::CImpl::OpenClient(std::string* error) {
    mosquitto_lib_init();
    client = mosquitto_new(messages.ClientId().c_str(), true, this);
    if (client == nullptr) {
        *error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Each state as it is made: Nagle's wait for an acknowledgement would hold it for
    // up to 40 ms behind the previous one.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    const std::string offline = "offline";
    mosquitto_will_set(client, messages.StatusTopic().c_str(), static_cast<int>(offline.size()),
                       offline.data(), kQos, true);
    if (!settings.user.empty()) {
        mosquitto_username_pw_set(client, settings.user.c_str(), settings.password.c_str());
    }
    if (!settings.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(client, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot use " + settings.caFile + " for TLS: " + mosquitto_strerror(rc);
            return false;
        }
    }
    mosquitto_connect_callback_set(client, &OnConnectCallback);
    mosquitto_disconnect_callback_set(client, &OnDisconnectCallback);
    mosquitto_message_callback_set(client, &OnMessageCallback);
    mosquitto_subscribe_callback_set(client, &OnSubscribeCallback);
    mosquitto_unsubscribe_callback_set(client, &OnUnsubscribeCallback);
    mosquitto_publish_callback_set(client, &OnPublishCallback);
    mosquitto_log_callback_set(client, &OnLogCallback);
    return true;
}

void CMqttBridge::CImpl::OpenModules() {
    for (std::size_t i = 0; i < settings.ports.size(); ++i) {
        auto module = std::make_unique<CModule>(*this, settings.ports[i]);
        if (i < settings.ids.size()) {
            module->id = settings.ids[i];
        }
        CFailure failure;
        if (module->session.Open(&failure)) {
            module->session.Connect();
        } else {
            say(failure.detail + "; trying it again every second");
        }
        modules.push_back(std::move(module));
    }
}

// Ids from the modules' INF answers, waited for up to 5 s so that the modules there
// start together; one that has not named itself by then is announced once it does,
// never under a made-up id. False when two modules have one id.
bool CMqttBridge::CImpl::ResolveIds() {
    // The sessions ask again every second until each module names itself.
    const auto start = Clock::now();
    for (;;) {
        bool waiting = false;
        for (auto& module : modules) {
            if (module->id.empty() && module->session.IsOpen()) {
                module->session.Work(false);
                waiting = waiting || !module->session.Identity().matched;
                if (module->session.Identity().matched) {
                    module->id =
                        CBridgeMessages::IdFromSerial(module->session.Identity().serialNumber);
                }
            }
        }
        if (!waiting || Since(start) >= kIdentityWaitS || stopRequested()) {
            break;
        }
        // Only the ports worked here: another's bytes wait for the bridge's loop.
        WaitForWork(kTurnS, true);
    }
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
        if (!module.id.empty()) {
            Publish(messages.Topic(module.id, "availability"), online ? "online" : "offline");
        }
    }
}

std::vector<std::string> CMqttBridge::CImpl::ServedIds() const {
    std::vector<std::string> ids;
    for (const auto& module : modules) {
        if (!module->id.empty()) {
            ids.push_back(module->id);
        }
    }
    return ids;
}

void CMqttBridge::CImpl::Name(CModule& module, const std::string& id) {
    if (const std::string other = OtherBridge(id); !other.empty()) {
        say(id + " on " + module.Label() + " is served by the bridge " + other +
            ", which is online; not serving it here");
        module.refused = true;
        return;
    }
    for (const auto& other : modules) {
        if (other->id == id) {
            say("the modules on " + other->Label() + " and " + module.Label() + " have one id, " +
                id + ": give each its own with --id; " + module.Label() + " is not served");
            return;
        }
    }
    module.id = id;
    say(module.Label() + " named itself " + id + "; serving it");
    if (connected) {
        for (const std::string& filter : messages.CommandFilters({id})) {
            mosquitto_subscribe(client, nullptr, filter.c_str(), kCommandQos);
        }
        Publish(messages.BridgeInfoTopic(),
                CBridgeMessages::BridgeInfoJson(settings.version, ServedIds()));
    }
    PublishModule(module);
}

void CMqttBridge::CImpl::PublishModule(CModule& module, bool availability) {
    if (module.id.empty()) {
        return;
    }
    if (availability) {
        Publish(messages.Topic(module.id, "availability"), module.online ? "online" : "offline");
    }
    if (module.session.Identity().matched) {
        Publish(messages.Topic(module.id, "info"),
                messages.InfoJson(module.session.Identity(), module.Label()));
        module.infoPublished = true;
    }
    if (settings.discovery && Checked(module.check, module.id)) {
        for (const auto& config : messages.Discovery(module.id, module.session.Identity())) {
            Publish(config.topic, config.payload);
        }
    }
    if (!module.state.empty()) {
        Publish(messages.Topic(module.id, "state"), module.state, kStateQos);
    }
    for (const CModuleOutput& output : CModuleOutput::All()) {
        if (!module.session.Pending(output)) {
            PublishOutput(module, output, module.session.Written(output));
        }
    }
}

void CMqttBridge::CImpl::PublishOutput(CModule& module, const CModuleOutput& output, int value) {
    // Home Assistant shows a switch or a number whose state is None as unknown.
    Publish(output.kind == CModuleOutput::EKind::Relay
                ? messages.RelayTopic(module.id, output.number)
                : messages.Topic(module.id, "pwm"),
            value >= 0 ? output.Text(value) : std::string("None"));
}

void CMqttBridge::CImpl::OnConnected() {
    connected = true;
    tlsFailureSaid.clear();
    say(std::string(everConnected ? "connected to the broker again at "
                                  : "connected to the broker at ") +
        settings.host + ":" + std::to_string(settings.port));
    everConnected = true;
    Publish(messages.StatusTopic(), "online");
    const std::vector<std::string> ids = ServedIds();
    for (const std::string& filter : messages.CommandFilters(ids)) {
        mosquitto_subscribe(client, nullptr, filter.c_str(), kCommandQos);
    }
    // What this bridge served before comes back as the retained info, before the new
    // one replaces it (the broker handles the two in order).
    mosquitto_subscribe(client, nullptr, messages.BridgeInfoTopic().c_str(), kQos);
    Publish(messages.BridgeInfoTopic(), CBridgeMessages::BridgeInfoJson(settings.version, ids));
    if (settings.discovery) {
        mosquitto_subscribe(client, nullptr, messages.HomeAssistantStatusTopic().c_str(), kQos);
        mosquitto_subscribe(client, nullptr, ProbeTopic().c_str(), kQos);
        AnnounceBridge();
    }
    for (auto& module : modules) {
        PublishModule(*module);
    }
}

void CMqttBridge::CImpl::ClearFormerModules(const std::string& payload) {
    mosquitto_unsubscribe(client, nullptr, messages.BridgeInfoTopic().c_str());
    for (const std::string& id : CBridgeMessages::BridgeInfoIds(payload)) {
        bool served = false;
        for (const auto& module : modules) {
            served = served || module->id == id;
        }
        if (served) {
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

std::string CMqttBridge::CImpl::OtherBridge(const std::string& id) const {
    const auto claim = claimedBy.find(id);
    if (claim == claimedBy.end() || claim->second == settings.bridgeId) {
        return "";
    }
    const auto status = bridgeStatus.find(claim->second);
    return status != bridgeStatus.end() && status->second == "online" ? claim->second : "";
}

bool CMqttBridge::CImpl::NoteClaim(const CEvent& event) {
    const std::string head = settings.prefix + "/";
    if (event.topic.rfind(head, 0) != 0) {
        return false;
    }
    if (event.topic == ProbeTopic()) {
        if (event.payload == "claims") {
            claimsProbed = claimsProbed || checkingClaims;
        } else if (event.payload.rfind("discovery ", 0) == 0) {
            EndChecks(std::atoi(event.payload.c_str() + 10));
        }
        return true;
    }
    const std::string rest = event.topic.substr(head.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos && rest.compare(slash, std::string::npos, "/info") == 0) {
        if (checkingClaims && event.retained) {
            const auto info = nlohmann::json::parse(event.payload, nullptr, false);
            if (info.is_object() && info.contains("bridge") && info["bridge"].is_string()) {
                claimedBy[rest.substr(0, slash)] = info["bridge"].get<std::string>();
            }
        }
        return true;
    }
    const std::string bridgeHead = "bridge/";
    const std::string tail = "/status";
    if (rest.rfind(bridgeHead, 0) == 0 && rest.size() > bridgeHead.size() + tail.size() &&
        rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0) {
        if (checkingClaims && event.retained) {
            bridgeStatus[rest.substr(
                bridgeHead.size(), rest.size() - bridgeHead.size() - tail.size())] = event.payload;
        }
        return true;
    }
    return false;
}

std::string CMqttBridge::CImpl::ProbeTopic() const {
    return settings.prefix + "/bridge/" + settings.bridgeId + "/probe";
}

void CMqttBridge::CImpl::StartClaims() {
    checkingClaims = true;
    claimsProbed = false;
    claimsFrom = Clock::now();
    mosquitto_subscribe(client, nullptr, (settings.prefix + "/+/info").c_str(), kQos);
    mosquitto_subscribe(client, nullptr, (settings.prefix + "/bridge/+/status").c_str(), kQos);
    // The broker answers in order: once this comes back, the retained messages of the
    // subscriptions above have all come.
    mosquitto_subscribe(client, nullptr, ProbeTopic().c_str(), kQos);
    Probe("claims");
}

void CMqttBridge::CImpl::Probe(const std::string& payload) {
    if (mosquitto_publish(client, nullptr, ProbeTopic().c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, false) == MOSQ_ERR_SUCCESS) {
        ++inFlight;
    }
}

bool CMqttBridge::CImpl::Checked(CDiscoveryCheck& check, const std::string& id) {
    if (check.done) {
        return true;
    }
    if (check.round == 0 && connected) {
        check.topics = messages.OtherStyleTopics(id);
        check.found.clear();
        for (const std::string& topic : check.topics) {
            mosquitto_subscribe(client, nullptr, topic.c_str(), kQos);
        }
        check.round = ++probeRound;
        Probe("discovery " + std::to_string(check.round));
    }
    return false;
}

void CMqttBridge::CImpl::AnnounceBridge() {
    if (Checked(bridgeCheck, "")) {
        const auto config = messages.BridgeDiscovery();
        Publish(config.topic, config.payload);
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
        if (check.round > 0 && event.retained && !event.payload.empty() &&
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

void CMqttBridge::CImpl::Migrate(CDiscoveryCheck& check, const std::string& label,
                                 const std::vector<CBridgeMessages::CRetained>& configs) {
    for (const std::string& topic : check.topics) {
        mosquitto_unsubscribe(client, nullptr, topic.c_str());
    }
    check.done = true;
    check.round = 0;
    // As Home Assistant moves an entity from one style to the other: the old config
    // told first, then the new one, then the old one cleared. Its entity id and history
    // stay, as the unique_id does.
    for (const std::string& topic : check.found) {
        Publish(topic, CBridgeMessages::MigrationPayload());
    }
    for (const auto& config : configs) {
        Publish(config.topic, config.payload);
    }
    for (const std::string& topic : check.found) {
        Publish(topic, "");
    }
    if (!check.found.empty()) {
        say(label + ": moved its Home Assistant discovery to " +
            (settings.discoveryStyle == CBridgeMessages::EDiscovery::Device
                 ? "one config for the device"
                 : "one config for each entity") +
            "; cleared " + std::to_string(check.found.size()) + " old config" +
            (check.found.size() == 1 ? "" : "s"));
    }
    check.found.clear();
}

void CMqttBridge::CImpl::EndChecks(int round) {
    if (bridgeCheck.round > 0 && bridgeCheck.round <= round) {
        Migrate(bridgeCheck, "the bridge " + settings.bridgeId, {messages.BridgeDiscovery()});
    }
    for (auto& module : modules) {
        if (module->check.round > 0 && module->check.round <= round && !module->id.empty()) {
            Migrate(module->check, module->id,
                    messages.Discovery(module->id, module->session.Identity()));
        }
    }
}

bool CMqttBridge::CImpl::DecideClaims() {
    checkingClaims = false;
    claimsChecked = true;
    mosquitto_unsubscribe(client, nullptr, (settings.prefix + "/+/info").c_str());
    mosquitto_unsubscribe(client, nullptr, (settings.prefix + "/bridge/+/status").c_str());
    bool left = false;
    for (auto& module : modules) {
        if (const std::string other = module->id.empty() ? "" : OtherBridge(module->id);
            !other.empty()) {
            say(module->id + " on " + module->Label() + " is served by the bridge " + other +
                ", which is online; not serving it here");
            module->id.clear();
            module->refused = true;
        }
        left = left || !module->refused;
    }
    return left;
}

void CMqttBridge::CImpl::OnMessage(const CEvent& event) {
    if (NoteClaim(event) || NoteFormerConfig(event)) {
        return;
    }
    if (event.topic == messages.BridgeInfoTopic()) {
        if (event.retained) {
            ClearFormerModules(event.payload);
        }
        return;
    }
    if (settings.discovery && event.topic == messages.HomeAssistantStatusTopic()) {
        // Home Assistant has restarted: it asks for the entities again.
        if (event.payload == "online") {
            AnnounceBridge();
            for (auto& module : modules) {
                PublishModule(*module);
            }
        }
        return;
    }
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
        target = module->id == command.id ? module.get() : target;
    }
    if (target == nullptr) {
        say("ignored " + Shown(event.topic) + ": this bridge serves no module " + command.id);
        return;
    }
    if (!target->session.IsOpen()) {
        say("ignored " + Shown(event.topic) + ": " + target->Label() + " is not open");
        return;
    }
    const CModuleOutput& output =
        command.relay > 0 ? *CModuleOutput::Relay(command.relay) : CModuleOutput::Pwm();
    const int value = command.relay > 0 ? (command.on ? 1 : 0) : command.duty;
    if (target->session.Command(output, value)) {
        // Published once it is written (OnWritten).
        target->commanded[output.Index()] = value;
        return;
    }
    say("could not send " + Shown(event.topic) + " to " + target->Label());
}

bool CMqttBridge::CImpl::Finish(bool served) {
    if (connected) {
        for (auto& module : modules) {
            SetOnline(*module, false);
        }
        Publish(messages.StatusTopic(), "offline");
        // Every publish acknowledged first: an acknowledgement that came after the
        // connection was closed would make it end in a reset, which can take the
        // disconnect with it, and the broker would publish the last will as if the
        // bridge had died.
        const auto asked = Clock::now();
        while (inFlight > 0 && Since(asked) < 3.0 &&
               mosquitto_loop(client, kFinishTickMs, 1) == MOSQ_ERR_SUCCESS) {
        }
        mosquitto_disconnect(client);
        bool closed = false;
        while (!closed && Since(asked) < 3.0) {
            closed = mosquitto_loop(client, kFinishTickMs, 1) != MOSQ_ERR_SUCCESS ||
                     mosquitto_socket(client) < 0;
            for (const CEvent& event : TakeEvents()) {
                closed = closed || event.kind == CEvent::EKind::Lost;
            }
        }
    }
    if (gateway) {
        gateway->Close();
    }
    for (auto& module : modules) {
        module->session.Close();
    }
    return served;
}

bool CMqttBridge::CImpl::TryConnect() {
    const int rc =
        mosquitto_connect_async(client, settings.host.c_str(), settings.port, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A failed handshake says its own reason, from libmosquitto's log.
        if (!unreachableSaid && rc != MOSQ_ERR_TLS) {
            say("cannot reach the broker at " + settings.host + ":" +
                std::to_string(settings.port) + " yet (" +
                (rc == MOSQ_ERR_ERRNO ? std::string("not there") : mosquitto_strerror(rc)) +
                "); trying again");
            unreachableSaid = true;
        }
        return false;
    }
    started = true;
    return true;
}

void CMqttBridge::CImpl::Network(bool afterWait) {
    if (!started) {
        return;
    }
    if (afterWait) {
        // libmosquitto reads one packet a call: a burst of commands is read on while
        // packets come, else the broker's queue for the bridge would fill (and drop)
        // while each waits for a turn of the loop.
        for (int i = 0; i < kPacketsPerTurn; ++i) {
            const unsigned long before = heard;
            mosquitto_loop_read(client, 1);
            if (heard == before || mosquitto_socket(client) < 0) {
                break;
            }
        }
    } else {
        // A publish is written as it is made; what the socket could not take then
        // goes now. Keep-alive pings as they are due.
        if (mosquitto_want_write(client)) {
            mosquitto_loop_write(client, 1);
        }
        mosquitto_loop_misc(client);
    }
    // The attempt or the connection is over. A lost connection has said so through
    // the disconnect callback; a failed TLS handshake closes the socket without it.
    if (mosquitto_socket(client) < 0) {
        started = false;
    }
}

bool CMqttBridge::CImpl::Run() {
    std::string error;
    if (!OpenClient(&error)) {
        say(error);
        return false;
    }
    OpenModules();
    if (!ResolveIds()) {
        return Finish(false);
    }
    idsResolved = true;
    if (settings.modbus) {
        const std::vector<int> ids = ModbusUnits(settings.units, modules.size());
        std::vector<CModbusGateway::CUnit> units;
        for (std::size_t i = 0; i < modules.size(); ++i) {
            units.push_back({ids[i], &modules[i]->session});
        }
        gateway = std::make_unique<CModbusGateway>(settings.gateway, units, say);
        if (!gateway->Listen(&error)) {
            say(error);
            return Finish(false);
        }
    }
    const auto start = Clock::now();
    lastTry = Clock::now();
    retryS = kBrokerRetryS;
    TryConnect();
    while (!stopRequested() && !(settings.seconds > 0 && Since(start) >= settings.seconds)) {
        if (!started && Since(lastTry) >= retryS) {
            lastTry = Clock::now();
            retryS = kBrokerRetryS;
            TryConnect();
        }
        for (const CEvent& event : TakeEvents()) {
            switch (event.kind) {
                case CEvent::EKind::Connected:
                    if (claimsChecked) {
                        OnConnected();
                    } else {
                        StartClaims();
                    }
                    break;
                case CEvent::EKind::Refused:
                    say("the broker refused the bridge: " +
                        std::string(mosquitto_connack_string(event.code)));
                    return Finish(false);
                case CEvent::EKind::Lost:
                    // What was in flight is gone with the connection.
                    inFlight = 0;
                    if (connected) {
                        say("lost the broker at " + settings.host + ":" +
                            std::to_string(settings.port) + "; trying again");
                        // A restarted broker has the bridge back within 2 s, and
                        // the tries until then go unsaid.
                        lastTry = Clock::now();
                        retryS = kBrokerLostRetryS;
                        unreachableSaid = true;
                    }
                    connected = false;
                    started = false;
                    // A check cut short starts again with the next connection.
                    checkingClaims = false;
                    bridgeCheck.round = 0;
                    for (auto& module : modules) {
                        module->check.round = 0;
                    }
                    break;
                case CEvent::EKind::Message:
                    OnMessage(event);
                    break;
                case CEvent::EKind::TlsFailed:
                    // Once for each reason, not at every retry.
                    if (event.payload != tlsFailureSaid) {
                        say("TLS to the broker at " + settings.host + ":" +
                            std::to_string(settings.port) + " failed: " + event.payload +
                            "; trying again");
                        tlsFailureSaid = event.payload;
                    }
                    break;
            }
        }
        if (checkingClaims && (claimsProbed || Since(claimsFrom) >= kClaimsWaitS)) {
            if (!DecideClaims()) {
                say("no module is left to serve");
                return Finish(false);
            }
            OnConnected();
        }
        for (std::size_t i = 0; i < modules.size(); ++i) {
            // Only a port that has bytes, or a session with something due: with many
            // modules most have neither at any one moment.
            CModuleSession& session = modules[i]->session;
            if ((i < portsReady.size() && portsReady[i]) || session.DueInS() <= 0) {
                session.Work(false);
            }
        }
        if (gateway) {
            gateway->Serve(std::chrono::milliseconds(0));
        }
        Network(false);
        double due = kTurnS;
        if (!started) {
            due = std::min(due, retryS - Since(lastTry));
        }
        if (checkingClaims) {
            due = std::min(due, kClaimsWaitS - Since(claimsFrom));
        }
        if (settings.seconds > 0) {
            due = std::min(due, settings.seconds - Since(start));
        }
        WaitForWork(due);
        Network(true);
    }
    return Finish(true);
}

void CMqttBridge::CImpl::WaitForWork(double dueInS, bool unnamedOnly) {
    std::vector<const CSerialPort*> ports;
    for (const auto& module : modules) {
        ports.push_back(unnamedOnly && !module->id.empty() ? nullptr : &module->session.Serial());
        dueInS = std::min(dueInS, module->session.DueInS());
    }
    // Rounded up: a wait that ends just before a timer is due would only turn idly.
    const auto wait = std::chrono::milliseconds(
        static_cast<long long>(std::ceil(std::max(0.0, dueInS) * 1000.0)));
    std::vector<int> sockets = gateway ? gateway->Sockets() : std::vector<int>{};
    if (started && mosquitto_socket(client) >= 0) {
        sockets.push_back(mosquitto_socket(client));
    }
    port_wait::WaitForAny(ports, sockets, wait, &portsReady);
}

CMqttBridge::CMqttBridge(CSettings settings, std::function<void(const std::string&)> say,
                         std::function<bool()> stopRequested)
    : impl(std::make_unique<CImpl>(std::move(settings), std::move(say), std::move(stopRequested))) {
}

CMqttBridge::~CMqttBridge() = default;

bool CMqttBridge::Run() {
    return impl->Run();
}
