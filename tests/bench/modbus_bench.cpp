// nimla-cli modbus on loopback: MODULES simulators (default 8) streaming back to back
// at 9600 baud through one gateway. First one client reads the 40 input registers
// 10,000 times, one request after another; then 16 clients (libmodbus's own) each
// read them every 100 ms for SECONDS, across the modules. Prints a table: the single
// client's median and 99th percentile, the requests and failures of the 16, the
// gateway's CPU and its resident memory at the start and end of that run. Last, one
// libmodbus RTU client at 19200 baud on a pseudo-terminal pair (socat) reads them 2,000
// times through the gateway's RTU line, against the limit the line itself sets for
// that frame (a pseudo-terminal carries bytes at once: the time is the program's own).
// Exits non-zero only when a request fails; the times are for reading, not for judging.
//   modbus_bench SECONDS [MODULES]

#include <modbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenPort = 1588;
constexpr int kRegisters = 40;

// utime + stime of a process, in clock ticks.
long long CpuTicks(pid_t pid) {
    const std::string stat = test_platform::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        ticks += i >= 14 ? std::atoll(field.c_str()) : 0;
    }
    return ticks;
}

long ResidentKb(pid_t pid) {
    const std::string status = test_platform::ReadAll("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

modbus_t* Connect(int unit) {
    modbus_t* client = modbus_new_tcp("127.0.0.1", kListenPort);
    if (client == nullptr || modbus_connect(client) != 0) {
        if (client != nullptr) {
            modbus_free(client);
        }
        return nullptr;
    }
    modbus_set_slave(client, unit);
    modbus_set_response_timeout(client, 2, 0);
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    std::vector<std::unique_ptr<CSimulatorProcess>> modules;
    std::vector<std::string> arguments = {NIMLA_CLI};
    for (int i = 0; i < count; ++i) {
        modules.push_back(std::make_unique<CSimulatorProcess>());
        if (!modules.back()->Start(kSimulatorPort + i, {"--full-rate"})) {
            std::fprintf(stderr, "modbus_bench: simulator %d did not start\n", i);
            return 2;
        }
        arguments.insert(arguments.end(), {"--port", std::to_string(kSimulatorPort + i)});
    }
    const std::string folder = test_platform::MakeTempFolder();
    const std::string lineEnd = folder + "/line-a";
    const std::string clientEnd = folder + "/line-b";
    if (!test_platform::StartWatched("exec /usr/bin/socat pty,raw,echo=0,link=" + lineEnd +
                                         " pty,raw,echo=0,link=" + clientEnd + " 2>/dev/null",
                                     folder + "/socat.pid")) {
        std::fprintf(stderr, "modbus_bench: socat did not start\n");
        return 2;
    }
    const long socat = test_platform::WaitForPid(folder + "/socat.pid");
    test_platform::WaitFor([&] { return test_platform::Exists(clientEnd); }, 5000);
    arguments.insert(arguments.end(),
                     {"modbus", "--listen", "127.0.0.1:" + std::to_string(kListenPort),
                      "--max-clients", "20", "--rtu", lineEnd + ":19200"});
    const pid_t gateway = fork();
    if (gateway == 0) {
        // Its line for every client that comes and goes is not the table's.
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv2;
        for (std::string& a : arguments) {
            argv2.push_back(a.data());
        }
        argv2.push_back(nullptr);
        execv(NIMLA_CLI, argv2.data());
        _exit(127);
    }
    // Until every module is online (an answer, not 0x0B).
    std::uint16_t registers[kRegisters];
    for (int unit = 1; unit <= count; ++unit) {
        bool online = false;
        for (int i = 0; i < 200 && !online; ++i) {
            if (modbus_t* client = Connect(unit)) {
                online =
                    modbus_read_input_registers(client, 0, kRegisters, registers) == kRegisters;
                modbus_close(client);
                modbus_free(client);
            }
            if (!online) {
                test_platform::SleepMs(100);
            }
        }
        if (!online) {
            std::fprintf(stderr, "modbus_bench: unit %d never answered\n", unit);
            kill(gateway, SIGTERM);
            return 2;
        }
    }

    // One client, one request after another.
    modbus_t* one = Connect(1);
    std::vector<double> latencies;
    long singleFailed = 0;
    for (int i = 0; i < 10000 && one != nullptr; ++i) {
        const auto start = Clock::now();
        if (modbus_read_input_registers(one, 0, kRegisters, registers) != kRegisters) {
            ++singleFailed;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (one != nullptr) {
        modbus_close(one);
        modbus_free(one);
    }
    std::sort(latencies.begin(), latencies.end());

    // Sixteen clients polling every 100 ms.
    const long memoryBefore = ResidentKb(gateway);
    const long long ticksBefore = CpuTicks(gateway);
    std::atomic<long> requests{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            modbus_t* client = Connect(c % count + 1);
            auto next = Clock::now();
            while (Clock::now() < end) {
                ++requests;
                if (client == nullptr ||
                    modbus_read_input_registers(client, 0, kRegisters, registers) != kRegisters) {
                    ++failed;
                }
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
            }
            if (client != nullptr) {
                modbus_close(client);
                modbus_free(client);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    const double cpuS = static_cast<double>(CpuTicks(gateway) - ticksBefore) /
                        static_cast<double>(sysconf(_SC_CLK_TCK));
    const long memoryAfter = ResidentKb(gateway);

    // One RTU client on the line, one request after another.
    std::vector<double> rtuLatencies;
    long rtuFailed = 0;
    double rtuS = 0;
    if (modbus_t* rtu = modbus_new_rtu(clientEnd.c_str(), 19200, 'E', 8, 1)) {
        modbus_set_slave(rtu, 1);
        modbus_set_response_timeout(rtu, 1, 0);
        if (modbus_connect(rtu) == 0) {
            const auto start = Clock::now();
            for (int i = 0; i < 2000; ++i) {
                const auto asked = Clock::now();
                if (modbus_read_input_registers(rtu, 0, kRegisters, registers) != kRegisters) {
                    ++rtuFailed;
                }
                rtuLatencies.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            }
            rtuS = std::chrono::duration<double>(Clock::now() - start).count();
            modbus_close(rtu);
        }
        modbus_free(rtu);
    }
    std::sort(rtuLatencies.begin(), rtuLatencies.end());
    test_platform::Run("/bin/kill", {std::to_string(socat)});
    test_platform::Run("/bin/rm", {"-rf", folder});
    kill(gateway, SIGTERM);
    int status = 0;
    waitpid(gateway, &status, 0);
    for (auto& module : modules) {
        module->Stop();
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && singleFailed == 0 &&
                    failed == 0 && !latencies.empty() && rtuFailed == 0 && !rtuLatencies.empty();
    const auto at = [&](double share) {
        return latencies.empty()
                   ? -1.0
                   : latencies[static_cast<std::size_t>(share * (latencies.size() - 1))];
    };
    std::printf("nimla-cli modbus, %d modules at the full line rate\n\n", count);
    std::printf(
        "| 40 input registers, one client | requests | failed | median | 99th percentile |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| loopback | %zu | %ld | %.3f ms | %.3f ms |\n\n", latencies.size(), singleFailed,
                at(0.5), at(0.99));
    std::printf(
        "| 16 clients every 100 ms | seconds | requests | failed | CPU of the gateway | "
        "memory at start | memory at end |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| %d modules | %d | %ld | %ld | %.2f %% of a core | %.1f MB | %.1f MB |\n", count,
                seconds, requests.load(), failed.load(), 100.0 * cpuS / seconds,
                memoryBefore / 1024.0, memoryAfter / 1024.0);
    // The line's own limit: the request (8 bytes) and the answer (5 and 80) of 11-bit
    // characters at 19200 baud, and the silence of 3.5 characters after each.
    const double lineMs = (8 + 85 + 2 * 3.5) * 11 / 19200.0 * 1000.0;
    std::printf(
        "\n| 40 input registers, one RTU client, 19200 baud | requests | failed | "
        "requests a second | median | the line's own limit |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| pseudo-terminal | %zu | %ld | %.0f | %.3f ms | %.1f a second, %.1f ms |\n",
                rtuLatencies.size(), rtuFailed, rtuS > 0 ? rtuLatencies.size() / rtuS : 0.0,
                rtuLatencies.empty() ? -1.0 : rtuLatencies[rtuLatencies.size() / 2],
                1000.0 / lineMs, lineMs);
    std::printf("\n%s\n", ok ? "modbus bench: ok" : "modbus bench: FAILED");
    return ok ? 0 : 1;
}
