// nimla-cli mqtt at the full line rate: MODULES simulators (default 8) streaming back
// to back at 9600 baud through one bridge to a real Mosquitto broker for SECONDS, and a
// subscriber (mosquitto_sub) noting when each state message reaches it. Prints a
// table, a row for each MODULES given: frames sent, states received, frames missing,
// the time from a frame's closing TIME line leaving its simulator to its state
// reaching the subscriber, and the CPU the bridge used. Exits non-zero only when a
// frame is missing or a state is garbled; the times are for reading, not for judging.
//   mqtt_bench SECONDS [MODULES...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/broker_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

// One run of count modules: its row of the table, and whether nothing was lost. 2: a
// part did not start.
int Bench(int seconds, int count) {
    const std::string folder = test_platform::MakeTempFolder();
    CBrokerProcess broker;
    if (!broker.Start({"allow_anonymous true", "set_tcp_nodelay true"})) {
        std::fprintf(stderr, "mqtt_bench: the broker did not start\n");
        return 2;
    }
    std::vector<std::unique_ptr<CSimulatorProcess>> modules;
    std::vector<std::string> arguments = {NIMLA_CLI};
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        modules.push_back(std::make_unique<CSimulatorProcess>());
        if (!modules.back()->Start(kSimulatorPort + i,
                                   {"--full-rate", "--serial", "M" + n, "--send-log",
                                    folder + "/sent" + n, "--stats", folder + "/stats" + n})) {
            std::fprintf(stderr, "mqtt_bench: simulator %d did not start\n", i);
            return 2;
        }
        arguments.insert(arguments.end(), {"--port", std::to_string(kSimulatorPort + i)});
    }
    // The subscriber notes each message's arrival, in ns since 1970.
    const std::string received = folder + "/received";
    const std::string subscriber =
        "exec /usr/bin/stdbuf -oL /usr/bin/mosquitto_sub -h 127.0.0.1 -p " +
        std::to_string(broker.Port()) + " -t 'nimla/+/state' -q 1 -F '%U %t %p' >'" + received +
        "'";
    test_platform::Start("/bin/sh", {"-c", subscriber});
    test_platform::SleepMs(500);
    const std::string limit = std::to_string(seconds);
    arguments.insert(arguments.end(),
                     {"mqtt", "--broker", broker.Address(), "--no-discovery", "--seconds", limit});
    const pid_t bridge = fork();
    if (bridge == 0) {
        std::vector<char*> argv2;
        for (std::string& a : arguments) {
            argv2.push_back(a.data());
        }
        argv2.push_back(nullptr);
        execv(NIMLA_CLI, argv2.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(bridge, &status, 0, &usage);
    test_platform::SleepMs(500);
    test_platform::Run("/usr/bin/pkill",
                       {"-f", "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker.Port())});
    long framesSent = 0;
    std::map<std::string, std::map<long, long long>> sentAt;  // id: frame: ms
    for (int i = 0; i < count; ++i) {
        modules[static_cast<std::size_t>(i)]->Stop();
        long frames = 0;
        std::sscanf(test_platform::ReadAll(folder + "/stats" + std::to_string(i)).c_str(),
                    "frames %ld", &frames);
        framesSent += frames;
        std::ifstream log(folder + "/sent" + std::to_string(i));
        long number = 0;
        long long at = 0;
        while (log >> number >> at) {
            sentAt["m" + std::to_string(i)][number] = at;
        }
    }
    const std::regex line(R"((\d+)\.(\d+) nimla/([a-z0-9_-]+)/state \{.*"impulses":(\d+),.*\})");
    std::map<std::string, long> previous;
    long states = 0;
    long missing = 0;
    long garbled = 0;
    std::vector<long long> latencies;
    std::ifstream in(received);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            ++garbled;
            continue;
        }
        ++states;
        const long long arrived =
            std::atoll(m[1].str().c_str()) * 1000 + std::atoll(m[2].str().substr(0, 3).c_str());
        const std::string id = m[3].str();
        const long frame = std::atol(m[4].str().c_str());
        if (previous.count(id) != 0) {
            missing += frame > previous[id] ? frame - previous[id] - 1 : 1;
        }
        previous[id] = frame;
        // A frame is published when the next frame's TIME line arrives.
        const auto& sent = sentAt[id];
        if (sent.count(frame + 1) != 0) {
            latencies.push_back(arrived - sent.at(frame + 1));
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && missing == 0 && garbled == 0 &&
                    states > 0 && static_cast<int>(previous.size()) == count;
    const auto at = [&](double share) {
        return latencies.empty()
                   ? -1
                   : latencies[std::min(
                         latencies.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(latencies.size())))];
    };
    std::printf(
        "| %d | %ld | %ld | %ld | %ld | %lld ms | %lld ms | %lld ms | %.2f %% of a core |\n", count,
        framesSent, states, missing, garbled, at(0.5), at(0.99),
        latencies.empty() ? -1 : latencies.back(), 100.0 * cpu / seconds);
    std::fflush(stdout);
    test_platform::Run("/bin/rm", {"-rf", folder});
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts.push_back(8);
    }
    std::printf("nimla-cli mqtt, modules at the full line rate, %d s each\n\n", seconds);
    std::printf(
        "| modules | frames sent | states received | missing | garbled | median latency | "
        "99th percentile | worst latency | CPU of the bridge |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    int status = 0;
    for (const int count : counts) {
        status = std::max(status, Bench(seconds, count));
    }
    std::printf("\n%s\n", status == 0 ? "mqtt bench: ok" : "mqtt bench: FAILED");
    return status;
}
