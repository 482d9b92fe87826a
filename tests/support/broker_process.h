#pragma once

#include <string>
#include <vector>

// A real Mosquitto broker for one test, on a free loopback port, and real clients of
// it (mosquitto_sub, mosquitto_pub): Linux programs, so the tests use them alike
// natively and under Wine. The broker ends with the object, and also when the test
// process ends without destroying it.
class CBrokerProcess {
public:
    CBrokerProcess() = default;
    ~CBrokerProcess();
    CBrokerProcess(const CBrokerProcess&) = delete;
    CBrokerProcess& operator=(const CBrokerProcess&) = delete;

    // Starts it with these configuration lines besides its listener (anonymous
    // clients allowed unless the lines say otherwise); false when it does not start.
    // port 0: a free one; else that one (to start a broker again where it was).
    bool Start(const std::vector<std::string>& lines = {"allow_anonymous true"}, int port = 0);
    void Stop();
    int Port() const { return port; }
    // "127.0.0.1:1883", as --broker takes it.
    std::string Address() const;
    // A folder of the test's, for password files and certificates.
    const std::string& Folder() const { return folder; }

private:
    std::string folder;
    std::string pidFile;
    int port = 0;
    long pid = 0;
};

// Everything a client subscribed to topic receives, from the moment Start returns.
class CSubscription {
public:
    struct CMessage {
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    CSubscription() = default;
    ~CSubscription();
    CSubscription(const CSubscription&) = delete;
    CSubscription& operator=(const CSubscription&) = delete;

    bool Start(const CBrokerProcess& broker, const std::string& topic,
               const std::vector<std::string>& options = {});
    std::vector<CMessage> Messages() const;
    // The payloads received on topic, in order.
    std::vector<std::string> Payloads(const std::string& topic) const;
    // Waits up to timeoutMs for a message on topic with this payload ("" any payload).
    bool WaitFor(const std::string& topic, const std::string& payload = "",
                 int timeoutMs = 10000) const;

private:
    std::string folder;
    long pid = 0;
};

// Publishes one message with mosquitto_pub (an empty payload too). True when
// mosquitto_pub succeeded.
bool PublishTo(const CBrokerProcess& broker, const std::string& topic, const std::string& payload,
               bool retained = false);
