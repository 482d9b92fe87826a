// nimla-cli's log against the simulator streaming back to back at the full 9600-baud
// line rate: frames sent, rows written, frames lost, how long after its closing TIME
// line left the simulator each row was written, and the CPU the program used.
// Prints a table; exits non-zero only when a frame was lost or a row garbled.
//   cli_bench SECONDS

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

// 2026-12-16T10:20:30.123Z to ms since 1970.
long long ParseIso(const std::string& text) {
    tm t{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7) {
        return -1;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string folder = test_platform::MakeTempFolder();
    const std::string sent = folder + "/sent";
    const std::string stats = folder + "/stats";
    const std::string csv = folder + "/log.csv";
    CSimulatorProcess module;
    if (!module.Start(kSimulatorPort, {"--full-rate", "--send-log", sent, "--stats", stats})) {
        std::fprintf(stderr, "cli_bench: the simulator did not start\n");
        return 2;
    }
    const pid_t cli = fork();
    if (cli == 0) {
        const std::string port = std::to_string(kSimulatorPort);
        const std::string limit = std::to_string(seconds);
        execl(NIMLA_CLI, NIMLA_CLI, "--port", port.c_str(), "log", csv.c_str(), "--seconds",
              limit.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    module.Stop();

    std::map<long, long long> sentAt;  // frame number: when its first line went out
    std::ifstream sentLog(sent);
    long number = 0;
    long long at = 0;
    while (sentLog >> number >> at) {
        sentAt[number] = at;
    }
    long framesSent = 0;
    std::sscanf(test_platform::ReadAll(stats).c_str(), "frames %ld", &framesSent);

    std::ifstream rows(csv);
    std::string line;
    std::getline(rows, line);  // the header
    long written = 0;
    long lost = 0;
    long garbled = 0;
    long previous = -1;
    std::vector<long long> latencies;
    while (std::getline(rows, line)) {
        ++written;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) {
            fields.push_back(field);
        }
        // The simulator numbers its frames in IMPL; the next frame's TIME closes a row.
        const long frame = fields.size() == 12 ? std::atol(fields[6].c_str()) : -1;
        const long long host = fields.empty() ? -1 : ParseIso(fields[0]);
        if (frame < 0 || host < 0 || (previous >= 0 && frame <= previous)) {
            ++garbled;
            continue;
        }
        lost += previous >= 0 ? frame - previous - 1 : 0;
        previous = frame;
        if (sentAt.count(frame + 1) != 0) {
            latencies.push_back(host - sentAt[frame + 1]);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const bool ok =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 && lost == 0 && garbled == 0 && written > 0;
    std::printf("nimla-cli log at the full line rate for %d s\n\n", seconds);
    std::printf(
        "| frames sent | rows written | lost | garbled | median latency | worst latency | "
        "CPU |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| %ld | %ld | %ld | %ld | %lld ms | %lld ms | %.2f %% of a core |\n", framesSent,
                written, lost, garbled, latencies.empty() ? -1 : latencies[latencies.size() / 2],
                latencies.empty() ? -1 : latencies.back(), 100.0 * cpu / seconds);
    std::printf("\n%s\n", ok ? "cli bench: ok" : "cli bench: FAILED");
    test_platform::Run("/bin/rm", {"-rf", folder});
    return ok ? 0 : 1;
}
