#include "tests/support/broker_process.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_platform.h"

using test_platform::Alive;
using test_platform::StartWatched;
using test_platform::WaitForPid;

CBrokerProcess::~CBrokerProcess() {
    Stop();
    if (!folder.empty()) {
        test_platform::Run("/bin/rm", {"-rf", folder});
    }
}

bool CBrokerProcess::Start(const std::vector<std::string>& lines, int wanted) {
    if (folder.empty()) {
        folder = test_platform::MakeTempFolder();
    }
    // Ports a test of this process is unlikely to share with another's.
    const int base = 20000 + static_cast<int>(test_platform::UnixPid() % 2000) * 10;
    for (int attempt = 0; attempt < 10; ++attempt) {
        port = wanted != 0 ? wanted : base + attempt;
        // Started as root, Mosquitto would become its own user, who cannot read the
        // test's folder.
        std::string config =
            "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\nuser root\n";
        for (const std::string& line : lines) {
            config += line + "\n";
        }
        const std::string file = folder + "/broker.conf";
        pidFile = folder + "/broker.pid";
        test_platform::Run("/bin/rm", {"-f", pidFile});
        test_platform::WriteAll(file, config);
        const std::string log = folder + "/broker.log";
        if (!StartWatched("exec /usr/sbin/mosquitto -c '" + file + "' >'" + log + "' 2>&1",
                          pidFile)) {
            return false;
        }
        pid = WaitForPid(pidFile);
        // Ready once it listens; gone at once when the port was taken.
        for (int i = 0; i < 200 && Alive(pid); ++i) {
            if (test_platform::ReadAll(log).find("running") != std::string::npos) {
                return true;
            }
            test_platform::SleepMs(10);
        }
        Stop();
        if (wanted != 0) {
            return false;
        }
    }
    return false;
}

void CBrokerProcess::Stop() {
    if (pid > 0) {
        test_platform::Run("/bin/kill", {std::to_string(pid)});
        for (int i = 0; i < 300 && Alive(pid); ++i) {
            test_platform::SleepMs(10);
        }
        pid = 0;
    }
}

std::string CBrokerProcess::Address() const {
    return "127.0.0.1:" + std::to_string(port);
}

CSubscription::~CSubscription() {
    if (pid > 0) {
        test_platform::Run("/bin/kill", {std::to_string(pid)});
    }
    if (!folder.empty()) {
        test_platform::Run("/bin/rm", {"-rf", folder});
    }
}

bool CSubscription::Start(const CBrokerProcess& broker, const std::string& topic,
                          const std::vector<std::string>& options) {
    folder = test_platform::MakeTempFolder();
    std::string extra;
    for (const std::string& option : options) {
        extra += " '" + option + "'";
    }
    // One line a message: retained flag, topic, payload; line by line, as a file is no
    // terminal and the test reads the messages as they come.
    const std::string command = "exec /usr/bin/stdbuf -oL /usr/bin/mosquitto_sub -h 127.0.0.1 -p " +
                                std::to_string(broker.Port()) + " -t '" + topic +
                                "' -F '%r %t %p' -q 1 -d" + extra + " >'" + folder +
                                "/messages' 2>&1";
    if (!StartWatched(command, folder + "/pid") || (pid = WaitForPid(folder + "/pid")) == 0) {
        return false;
    }
    // -d tells when the subscription stands.
    return test_platform::WaitFor([&] {
        return test_platform::ReadAll(folder + "/messages").find("SUBACK") != std::string::npos;
    });
}

std::vector<CSubscription::CMessage> CSubscription::Messages() const {
    std::vector<CMessage> messages;
    const std::string text = test_platform::ReadAll(folder + "/messages");
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        const std::size_t space = line.find(' ', 2);
        if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ' ||
            space == std::string::npos) {
            continue;  // what -d says of the client's own doings
        }
        messages.push_back({line.substr(2, space - 2), line.substr(space + 1), line[0] == '1'});
    }
    return messages;
}

std::vector<std::string> CSubscription::Payloads(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const CMessage& message : Messages()) {
        if (message.topic == topic) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

bool CSubscription::WaitFor(const std::string& topic, const std::string& payload,
                            int timeoutMs) const {
    return test_platform::WaitFor(
        [&] {
            for (const CMessage& message : Messages()) {
                if (message.topic == topic && (payload.empty() || message.payload == payload)) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

bool PublishTo(const CBrokerProcess& broker, const std::string& topic, const std::string& payload,
               bool retained) {
    std::vector<std::string> arguments = {"-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
                                          "-t", topic,       "-q", "1"};
    if (payload.empty()) {
        arguments.push_back("-n");
    } else {
        arguments.insert(arguments.end(), {"-m", payload});
    }
    if (retained) {
        arguments.push_back("-r");
    }
    return test_platform::Run("/usr/bin/mosquitto_pub", arguments) == 0;
}
