#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "control/port_wait.h"
#include "protocol/failure.h"

struct mosquitto;
struct mosquitto_message;

// The bridge's connection to its broker, on libmosquitto: the client, its attempts and
// their retries, and what is said about them on the console. Worked from the module
// host's wait, on its thread: libmosquitto's own loop and thread are never used.
//
// Its states, and what moves each on:
//   Away        no connection: the first attempt is Start's; after a loss the next
//               is tried 1 s later, then every 2 s while the broker stays away. What
//               is published meanwhile is dropped: the bridge publishes everything
//               that matters again once it is back.
//   Connecting  an attempt under way, its socket among what the host waits on. The
//               broker's answer moves it on to Connected (EKind::Connected) or ends
//               the run (Refused); a closed socket or a failed handshake moves it
//               back to Away, unsaid but for the reason (TLS, a plain bridge at a TLS
//               port).
//   Connected   the broker accepted the bridge. A loss moves it back to Away, said,
//               and told as EKind::Lost.
//
// Call order: construct; Open; Start; then at each of the host's turns Serve and
// TakeEvents, publishing in between, and Flush last; Finish at the end.
class CBrokerLink {
public:
    struct CSettings {
        std::string host;
        int port = 0;
        std::string user;
        std::string password;
        std::string caFile;  // empty: no TLS
        std::string clientId;
        std::string willTopic;  // "offline" is published there, retained, if the bridge dies
    };
    // What happened on the connection since the last TakeEvents, in order.
    struct CEvent {
        enum class EKind { Connected, Refused, Lost, Message } kind;
        std::string refusal;  // Refused: the broker's reason
        std::string topic;    // Message
        std::string payload;
        bool retained = false;
    };
    enum class EState { Away, Connecting, Connected };

    static constexpr int kQos = 1;

    // say puts one line on the console.
    CBrokerLink(CSettings settings, std::function<void(const std::string&)> say);
    ~CBrokerLink();
    CBrokerLink(const CBrokerLink&) = delete;
    CBrokerLink& operator=(const CBrokerLink&) = delete;

    // Makes the client; a failure in one line (a --cafile that cannot be used).
    CFailure Open();
    // The first attempt.
    void Start();
    EState State() const { return state; }
    bool Connected() const { return state == EState::Connected; }
    // The messages handed to the broker's client since the start.
    long long Published() const { return published; }

    // For the host: the socket of the attempt or connection; when next due (a retry,
    // the keep-alive, bytes the socket could not take yet).
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const;
    double DueInS() const;
    // Reads what came when the socket is readable, and tries again when it is time.
    void Serve(const CPortWait::CReady& woken);
    std::deque<CEvent> TakeEvents();
    // Writes what is queued and keeps the connection alive: last at every turn.
    void Flush();

    // Each publish while Connected; dropped otherwise. retained as the bridge's own
    // topics are.
    void Publish(const std::string& topic, const std::string& payload, int qos = kQos,
                 bool retained = true);
    void Subscribe(const std::string& filter, int qos = kQos);
    void Unsubscribe(const std::string& filter);

    // Waits (up to 3 s) until every publish is acknowledged, then disconnects, so that
    // the broker does not take the end for a death and publish the will.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;

    static void OnConnectCallback(mosquitto*, void* self, int code);
    static void OnDisconnectCallback(mosquitto*, void* self, int code);
    static void OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLogCallback(mosquitto*, void* self, int level, const char* text);
    static void OnPublishCallback(mosquitto*, void* self, int);
    static void OnPacketCallback(mosquitto*, void* self, int);
    static void OnSubscribeCallback(mosquitto*, void* self, int, int, const int*);

    // What libmosquitto's callbacks tell, from inside its calls: taken after them.
    struct CHeard {
        enum class EKind { Connected, Refused, Lost, Message, TlsFailed } kind;
        int code = 0;
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    void Push(CHeard heard);
    void TryConnect();
    // The socket has closed under the attempt or the connection.
    void NoteClosed();
    // An attempt ended before the broker answered it.
    void OnUnanswered();
    void OnLost(std::deque<CEvent>* events);
    std::string Where() const;

    CSettings settings;
    std::function<void(const std::string&)> say;
    mosquitto* client = nullptr;
    EState state = EState::Away;
    std::deque<CHeard> heard;
    unsigned long packets = 0;  // packets that libmosquitto's callbacks told of
    int inFlight = 0;           // publishes not acknowledged yet
    long long published = 0;
    // Attempts: each makes a socket of its own (CPortWait::CSocket's opening).
    std::uint64_t attempts = 0;
    bool everConnected = false;
    Clock::time_point lastTry = Clock::now();
    double retryS = 0;  // after a loss 1 s, then 2 s while the broker stays away
    bool unreachableSaid = false;
    std::string tlsFailureSaid;  // since the last connection
    // Attempts in a row that reached the broker's port and ended without its answer:
    // a plain bridge at a TLS port ends so (the broker reads no TLS handshake).
    int unanswered = 0;
    bool hostNameFailed = false;
};
