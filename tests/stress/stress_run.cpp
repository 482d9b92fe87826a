// The controller against the simulator streaming back to back at the full 9600-baud
// line rate, polled once a second as the program polls. Prints one row a tick, then
// a summary; exits non-zero when a frame was lost or garbled, or a frame shown was
// more than one tick behind the module's clock.
//   stress_run SECONDS

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/module_controller.h"
#include "control/module_view.h"
#include "config/port_setting.h"
#include "tests/support/simulator_process.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_ports.h"

namespace {

long long MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The simulator numbers its frames in IMPL, sets TMP 1 to (IMPL % 1000) / 10 and TIME
// to its monotonic clock in ms (modulo 2^31).
class CCountingView : public IModuleView {
public:
    long shown = 0;
    long lost = 0;
    long garbled = 0;
    long lastNumber = -1;
    std::int32_t lastTime = 0;

    void ShowReadings(const CTelemetryRecord& r) override {
        if (r.time == 0 && r.impulses == 0 && lastNumber < 0 && r.temperature[0] == 0.0f) {
            return;  // the empty frame before the module's first TIME line
        }
        ++shown;
        const float expected = static_cast<float>(r.impulses % 1000) / 10.0f;
        if (std::fabs(r.temperature[0] - expected) > 0.01f || r.temperature[1] != 19.75f ||
            r.adc[0] != 1.25f || (lastNumber >= 0 && r.impulses <= lastNumber)) {
            ++garbled;
        } else if (lastNumber >= 0) {
            lost += r.impulses - lastNumber - 1;
        }
        lastNumber = r.impulses;
        lastTime = r.time;
    }
    void RepaintIndicators() override {}
    void SetConnectedLook(bool) override {}
    void SetCaption(const std::string&) override {}
    void ShowMessage(const std::string& text, const std::string&, EMessageIcon) override {
        std::printf("message: %s\n", text.c_str());
    }
    void StartPollTimer() override {}
    void StopPollTimer() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    CSimulatorProcess module;
    const std::string stats = test_platform::MakeTempFolder() + "/stats";
    if (!module.Start(kSimulatorPort, {"--full-rate", "--stats", stats})) {
        std::fprintf(stderr, "stress_run: the simulator did not start\n");
        return 2;
    }
    CCountingView view;
    CPortSetting setting;
    CModuleController controller(setting, view);
    controller.Connect(kSimulatorPort);

    std::printf("%6s %8s %8s %6s %8s %8s\n", "tick", "shown", "total", "lost", "garbled", "lag ms");
    long long maxLag = 0;
    const long long start = MonotonicMs();
    for (int tick = 1; tick <= seconds; ++tick) {
        // Ticks come once a second, as the window's timer sends them.
        const long long due =
            start + tick * static_cast<long long>(CModuleController::kPollIntervalMs);
        while (MonotonicMs() < due) {
            test_platform::SleepMs(static_cast<int>(due - MonotonicMs()));
        }
        const long before = view.shown;
        controller.Tick();
        const long long lag = (MonotonicMs() % 2147483648LL) - view.lastTime;
        if (tick > 1 && lag > maxLag) {
            maxLag = lag;
        }
        std::printf("%6d %8ld %8ld %6ld %8ld %8lld\n", tick, view.shown - before, view.shown,
                    view.lost, view.garbled, lag);
        std::fflush(stdout);
    }
    controller.Disconnect();
    module.Stop();
    const std::string sent = test_platform::ReadAll(stats);
    long framesSent = 0;
    if (std::sscanf(sent.c_str(), "frames %ld", &framesSent) != 1) {
        std::printf("\nthe simulator left no frame count in %s\n", stats.c_str());
    }
    const long inFlight = framesSent - (view.lastNumber + 1);
    std::printf(
        "\nframes sent %ld, shown %ld, lost %ld, garbled %ld, still on the line at "
        "the end %ld, worst lag %lld ms (one tick is %u ms)\n",
        framesSent, view.shown, view.lost, view.garbled, inFlight, maxLag,
        CModuleController::kPollIntervalMs);
    const bool ok = view.lost == 0 && view.garbled == 0 && framesSent > 0 &&
                    maxLag <= static_cast<long long>(CModuleController::kPollIntervalMs);
    std::printf("%s\n", ok ? "stress run: ok" : "stress run: FAILED");
    return ok ? 0 : 1;
}
