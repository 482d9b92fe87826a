#include "mqtt/broker_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>

#include "mqtt/mosquitto_client.h"

namespace {

// While the broker is away the link tries every 2 s, the first time 1 s after a loss.
constexpr double kRetryS = 2.0;
constexpr double kLostRetryS = 1.0;
// The host wakes the link for its socket; with nothing on it, it is served this often
// for libmosquitto's keep-alive, and this often while libmosquitto holds bytes that
// the socket could not take.
constexpr double kIdleTurnS = 1.0;
constexpr double kWriteRetryS = 0.1;
// How long each of Finish's turns waits for the broker's acknowledgements.
constexpr int kFinishTickMs = 20;
constexpr int kKeepAliveS = 30;
// At most this many packets are read from the broker in one turn.
constexpr int kPacketsPerTurn = 256;

double Since(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
}

}  // namespace

CBrokerLink::CBrokerLink(CSettings s, std::function<void(const std::string&)> sayLine)
    : settings(std::move(s)), say(std::move(sayLine)) {}

CBrokerLink::~CBrokerLink() {
    if (client != nullptr) {
        mosquitto_destroy(client);
        mosquitto_lib_cleanup();
    }
}

std::string CBrokerLink::Where() const {
    return settings.host + ":" + std::to_string(settings.port);
}

void CBrokerLink::OnConnectCallback(mosquitto*, void* self, int code) {
    static_cast<CBrokerLink*>(self)->Push(
        {code == 0 ? CHeard::EKind::Connected : CHeard::EKind::Refused, code, "", "", false});
}

void CBrokerLink::OnDisconnectCallback(mosquitto*, void* self, int code) {
    static_cast<CBrokerLink*>(self)->Push({CHeard::EKind::Lost, code, "", "", false});
}

void CBrokerLink::OnMessageCallback(mosquitto*, void* self, const mosquitto_message* m) {
    CHeard event{CHeard::EKind::Message, 0, m->topic != nullptr ? m->topic : "", "", m->retain};
    if (m->payloadlen > 0) {
        event.payload.assign(static_cast<const char*>(m->payload),
                             static_cast<std::size_t>(m->payloadlen));
    }
    static_cast<CBrokerLink*>(self)->Push(std::move(event));
}

void CBrokerLink::OnPublishCallback(mosquitto*, void* self, int) {
    --static_cast<CBrokerLink*>(self)->inFlight;
    ++static_cast<CBrokerLink*>(self)->packets;
}

void CBrokerLink::OnPacketCallback(mosquitto*, void* self, int) {
    ++static_cast<CBrokerLink*>(self)->packets;
}

void CBrokerLink::OnSubscribeCallback(mosquitto*, void* self, int, int, const int*) {
    ++static_cast<CBrokerLink*>(self)->packets;
}

// libmosquitto says why a TLS handshake failed only in its log: the reason becomes an
// event. Its other log lines are left out.
void CBrokerLink::OnLogCallback(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    auto* link = static_cast<CBrokerLink*>(self);
    std::string reason = text;
    if (reason.find("host name verification failed") != std::string::npos) {
        reason = "the broker's certificate does not name the host (host name verification failed)";
        // OpenSSL's own line about the same certificate follows: it says less.
        link->hostNameFailed = true;
    } else if (reason.rfind("OpenSSL Error", 0) == 0) {
        if (std::exchange(link->hostNameFailed, false)) {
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
    link->Push({CHeard::EKind::TlsFailed, 0, "", reason, false});
}

void CBrokerLink::Push(CHeard event) {
    heard.push_back(std::move(event));
    ++packets;
}

CFailure CBrokerLink::Open() {
    mosquitto_lib_init();
    client = NewMosquittoClient(settings.clientId.c_str(), true, this);
    if (client == nullptr) {
        mosquitto_lib_cleanup();
        return {CFailure::EKind::Io, "cannot make an MQTT client"};
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Each state as it is made: Nagle's wait for an acknowledgement would hold it for
    // up to 40 ms behind the previous one.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    const std::string offline = "offline";
    mosquitto_will_set(client, settings.willTopic.c_str(), static_cast<int>(offline.size()),
                       offline.data(), kQos, true);
    if (!settings.user.empty()) {
        mosquitto_username_pw_set(client, settings.user.c_str(), settings.password.c_str());
    }
    if (!settings.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(client, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return {CFailure::EKind::Io,
                    "cannot use " + settings.caFile + " for TLS: " + mosquitto_strerror(rc)};
        }
    }
    mosquitto_connect_callback_set(client, &OnConnectCallback);
    mosquitto_disconnect_callback_set(client, &OnDisconnectCallback);
    mosquitto_message_callback_set(client, &OnMessageCallback);
    mosquitto_subscribe_callback_set(client, &OnSubscribeCallback);
    mosquitto_unsubscribe_callback_set(client, &OnPacketCallback);
    mosquitto_publish_callback_set(client, &OnPublishCallback);
    mosquitto_log_callback_set(client, &OnLogCallback);
    return {};
}

void CBrokerLink::Start() {
    retryS = kRetryS;
    TryConnect();
}

void CBrokerLink::TryConnect() {
    ++attempts;
    lastTry = Clock::now();
    const int rc =
        mosquitto_connect_async(client, settings.host.c_str(), settings.port, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A failed handshake says its own reason, from libmosquitto's log.
        if (!unreachableSaid && rc != MOSQ_ERR_TLS) {
            say("cannot reach the broker at " + Where() + " yet (" +
                (rc == MOSQ_ERR_ERRNO ? std::string("not there") : mosquitto_strerror(rc)) +
                "); trying again");
            unreachableSaid = true;
        }
        return;
    }
    state = EState::Connecting;
}

void CBrokerLink::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    if (state != EState::Away && mosquitto_socket(client) >= 0) {
        sockets->push_back({mosquitto_socket(client), attempts});
    }
}

double CBrokerLink::DueInS() const {
    if (client == nullptr) {
        return kIdleTurnS;
    }
    if (!heard.empty()) {
        return 0;  // a loss noted while writing, to be told
    }
    double due = mosquitto_want_write(client) ? kWriteRetryS : kIdleTurnS;
    if (state == EState::Away && retryS > 0) {
        due = std::min(due, retryS - Since(lastTry));
    }
    return due;
}

void CBrokerLink::Serve(const CPortWait::CReady& woken) {
    // A read of a socket with nothing would only fail (EAGAIN).
    if (state != EState::Away && woken.Readable(mosquitto_socket(client))) {
        // libmosquitto reads one packet a call: a burst of commands is read on while
        // packets come, else the broker's queue for the bridge would fill (and drop)
        // while each waits for a turn.
        for (int i = 0; i < kPacketsPerTurn; ++i) {
            const unsigned long before = packets;
            mosquitto_loop_read(client, 1);
            if (packets == before || mosquitto_socket(client) < 0) {
                break;
            }
        }
        NoteClosed();
    }
    // retryS is 0 until Start.
    if (state == EState::Away && retryS > 0 && Since(lastTry) >= retryS) {
        retryS = kRetryS;
        TryConnect();
    }
}

void CBrokerLink::Flush() {
    if (state == EState::Away) {
        return;
    }
    // A publish is written as it is made; what the socket could not take then goes
    // now. Keep-alive pings as they are due.
    if (mosquitto_want_write(client)) {
        mosquitto_loop_write(client, 1);
    }
    mosquitto_loop_misc(client);
    NoteClosed();
}

void CBrokerLink::NoteClosed() {
    // A lost connection says so through the disconnect callback, whose event comes
    // next; a failed TLS handshake closes the socket without it.
    if (mosquitto_socket(client) >= 0) {
        return;
    }
    if (state == EState::Connecting) {
        OnUnanswered();
    } else if (state == EState::Connected &&
               std::none_of(heard.begin(), heard.end(),
                            [](const CHeard& e) { return e.kind == CHeard::EKind::Lost; })) {
        heard.push_back({CHeard::EKind::Lost, 0, "", "", false});
    }
}

void CBrokerLink::OnUnanswered() {
    state = EState::Away;
    if (++unanswered == 2 && settings.caFile.empty()) {
        say("the broker at " + Where() + " does not answer MQTT; a TLS port needs --cafile");
    }
}

void CBrokerLink::OnLost(std::deque<CEvent>* events) {
    // What was in flight is gone with the connection.
    inFlight = 0;
    if (state == EState::Connecting) {
        OnUnanswered();
        return;
    }
    if (state == EState::Connected) {
        say("lost the broker at " + Where() + "; trying again");
        // A restarted broker has the bridge back within 2 s, and the tries until then
        // go unsaid.
        lastTry = Clock::now();
        retryS = kLostRetryS;
        unreachableSaid = true;
        events->push_back({CEvent::EKind::Lost, "", "", "", false});
    }
    state = EState::Away;
}

std::deque<CBrokerLink::CEvent> CBrokerLink::TakeEvents() {
    std::deque<CHeard> taken;
    taken.swap(heard);
    std::deque<CEvent> events;
    for (CHeard& event : taken) {
        switch (event.kind) {
            case CHeard::EKind::Connected:
                state = EState::Connected;
                tlsFailureSaid.clear();
                unanswered = 0;
                say(std::string(everConnected ? "connected to the broker again at "
                                              : "connected to the broker at ") +
                    Where());
                everConnected = true;
                events.push_back({CEvent::EKind::Connected, "", "", "", false});
                break;
            case CHeard::EKind::Refused:
                events.push_back(
                    {CEvent::EKind::Refused, mosquitto_connack_string(event.code), "", "", false});
                break;
            case CHeard::EKind::Lost:
                OnLost(&events);
                break;
            case CHeard::EKind::Message:
                events.push_back({CEvent::EKind::Message, "", std::move(event.topic),
                                  std::move(event.payload), event.retained});
                break;
            case CHeard::EKind::TlsFailed:
                // Once for each reason, not at every retry.
                if (event.payload != tlsFailureSaid) {
                    say("TLS to the broker at " + Where() + " failed: " + event.payload +
                        "; trying again");
                    tlsFailureSaid = event.payload;
                }
                break;
        }
    }
    return events;
}

void CBrokerLink::Publish(const std::string& topic, const std::string& payload, int qos,
                          bool retained) {
    if (Connected() &&
        mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retained) == MOSQ_ERR_SUCCESS) {
        ++inFlight;
        ++published;
    }
}

void CBrokerLink::Subscribe(const std::string& filter, int qos) {
    mosquitto_subscribe(client, nullptr, filter.c_str(), qos);
}

void CBrokerLink::Unsubscribe(const std::string& filter) {
    mosquitto_unsubscribe(client, nullptr, filter.c_str());
}

void CBrokerLink::Finish() {
    if (!Connected()) {
        return;
    }
    // Every publish acknowledged first: an acknowledgement that came after the
    // connection was closed would make it end in a reset, which can take the
    // disconnect with it, and the broker would publish the last will as if the bridge
    // had died.
    const auto asked = Clock::now();
    while (inFlight > 0 && Since(asked) < 3.0 &&
           mosquitto_loop(client, kFinishTickMs, 1) == MOSQ_ERR_SUCCESS) {
    }
    mosquitto_disconnect(client);
    bool closed = false;
    while (!closed && Since(asked) < 3.0) {
        closed = mosquitto_loop(client, kFinishTickMs, 1) != MOSQ_ERR_SUCCESS ||
                 mosquitto_socket(client) < 0;
        closed = closed || std::any_of(heard.begin(), heard.end(), [](const CHeard& e) {
                     return e.kind == CHeard::EKind::Lost;
                 });
        heard.clear();
    }
    state = EState::Away;
}
