// A Lu-Sen I/O module on the far end of a pseudo-terminal, for tests, demos and
// operators without hardware. It shares no code with the program on purpose: it
// writes its own reply lines and reads the program's commands itself, so that a
// fault in the program's protocol code is not mirrored here and hidden.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lusen_sim/module_state.h"
#include "tools/lusen_sim/options.h"
#include "tools/lusen_sim/terminal.h"

namespace {

constexpr double kLineBytesPerSecond = 960.0;  // 9600 baud, 10 bits a byte

volatile sig_atomic_t stopRequested = 0;
// SIGUSR1 turns the module silent, and the next one lets it speak again, the terminal
// open all the while: a module that hangs and recovers, which a test sets off.
volatile sig_atomic_t hushes = 0;

void OnHushSignal(int) {
    hushes = hushes + 1;
}

void OnStopSignal(int) {
    stopRequested = 1;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool ReadFileBytes(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->append(chunk, n);
    }
    std::fclose(f);
    return true;
}

bool PublishLink(const std::string& target, const std::string& link) {
    const std::size_t slash = link.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string folder;
        for (std::size_t at = 1; at <= slash; ++at) {
            if (at == slash || link[at] == '/') {
                folder = link.substr(0, at);
                ::mkdir(folder.c_str(), 0755);
            }
        }
    }
    // Replace any older link in one step: a reader sees the old target or the new one.
    const std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    return ::symlink(target.c_str(), temporary.c_str()) == 0 &&
           ::rename(temporary.c_str(), link.c_str()) == 0;
}

// The simulator: the module's state on a terminal, its clock and pacing, and the
// faults it is asked to show (silence, vanishing, a flood, a replay).
class CSimulator {
public:
    explicit CSimulator(const CSimOptions& options) : o(options), state(options) {}

    // Makes the terminal, its link and the pid file; false after saying why not.
    bool Start();
    // Streams and answers until a stop signal, the parent's end or a vanish.
    void Loop();
    // Removes what Start made; the pid file goes last.
    void Stop();

private:
    bool ParentGone() const;
    void ToggleButton(double now);
    void SendDue(double now);
    double NextWake(double now) const;
    void Receive();
    void ReportLine() const;
    bool Send(const std::string& text);
    void SendFrame();
    void Vanish();

    const CSimOptions& o;
    CModuleState state;
    CTerminal terminal;
    int recordFd = -1;
    FILE* sendLog = nullptr;
    bool silenced = false;
    bool vanished = false;
    bool linked = false;
    bool pidWritten = false;
    long frames = 0;
    long long bytesSent = 0;
    double start = 0;
    double lineFreeAt = 0;  // when the paced line has sent everything so far
    double nextFrame = 0;
    double nextButton = 0;
    std::string pendingReplay;
};

bool CSimulator::ParentGone() const {
    return o.parentPid > 0 && ::kill(static_cast<pid_t>(o.parentPid), 0) != 0 && errno == ESRCH;
}

bool CSimulator::Send(const std::string& text) {
    if (o.silent || silenced || hushes % 2 == 1) {
        return false;
    }
    std::size_t done = 0;
    const double giveUp = Now() + 0.5;
    while (done < text.size()) {
        const ssize_t n = ::write(terminal.Descriptor(), text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // Nobody is reading and the terminal's buffer is full: drop the rest, as a
        // module's UART would overrun. A flood waits instead, to keep the port full.
        if ((!o.flood && Now() > giveUp) || stopRequested || ParentGone()) {
            return false;
        }
        pollfd p{terminal.Descriptor(), POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    bytesSent += static_cast<long long>(text.size());
    if (!o.flood) {
        lineFreeAt = (lineFreeAt > Now() ? lineFreeAt : Now()) +
                     static_cast<double>(text.size()) / kLineBytesPerSecond;
    }
    return true;
}

void CSimulator::SendFrame() {
    const std::string text = state.Frame(
        frames, Now() - start, static_cast<long long>(Now() * 1000.0), o.fullRate || o.flood);
    if (Send(text)) {
        if (sendLog != nullptr) {
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            std::fprintf(sendLog, "%ld %lld\n", frames,
                         static_cast<long long>(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000);
        }
        ++frames;
    }
}

void CSimulator::Vanish() {
    Send("#TMP,1,2");
    ::usleep(100 * 1000);
    terminal.Close();
    vanished = true;
}

// "speed 9600 bits 8 parity none stop 1": what the program set on the line, as the
// terminal holds it.
void CSimulator::ReportLine() const {
    if (o.lineReport.empty()) {
        return;
    }
    const std::string temporary = o.lineReport + ".new";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    std::fputs(terminal.LineSettings().c_str(), f);
    std::fclose(f);
    ::rename(temporary.c_str(), o.lineReport.c_str());
}

void CSimulator::Receive() {
    char bytes[512];
    const ssize_t n = ::read(terminal.Descriptor(), bytes, sizeof bytes);
    if (n <= 0) {
        return;
    }
    // The settings first: whoever waits for these bytes in the record may read them.
    ReportLine();
    if (recordFd >= 0) {
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(recordFd, bytes + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                break;
            }
            done += w;
        }
    }
    const bool wasStreaming = state.Streaming();
    const std::string answers = state.Receive(bytes, static_cast<std::size_t>(n));
    if (!answers.empty()) {
        Send(answers);
    }
    if (!wasStreaming && state.Streaming()) {
        nextFrame = Now();
    }
}

bool CSimulator::Start() {
    if (!o.replay.empty() && !ReadFileBytes(o.replay, &pendingReplay)) {
        std::fprintf(stderr, "lusen-sim: cannot read %s: %s\n", o.replay.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!o.record.empty()) {
        recordFd = ::open(o.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (recordFd < 0) {
            std::fprintf(stderr, "lusen-sim: cannot write %s: %s\n", o.record.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    if (!o.sendLog.empty() && (sendLog = std::fopen(o.sendLog.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "lusen-sim: cannot write %s: %s\n", o.sendLog.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string error;
    if (!terminal.Open(o.oddLine, &error)) {
        std::fprintf(stderr, "lusen-sim: %s\n", error.c_str());
        return false;
    }
    const std::string& path = terminal.Path();
    if (!o.link.empty()) {
        if (!PublishLink(path, o.link)) {
            std::fprintf(stderr, "lusen-sim: cannot make the link %s: %s\n", o.link.c_str(),
                         std::strerror(errno));
            return false;
        }
        linked = true;
    }
    if (!o.pidFile.empty()) {
        FILE* f = std::fopen(o.pidFile.c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
            std::fclose(f);
            pidWritten = true;
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    start = Now();
    lineFreeAt = start;
    nextButton = start + static_cast<double>(o.buttonPeriodS);
    if (o.streamAtStart) {
        state.StartStreaming();
    }
    nextFrame = start;
    return true;
}

void CSimulator::ToggleButton(double now) {
    if (o.buttonPeriodS > 0 && now >= nextButton) {
        state.ToggleButton();
        nextButton += static_cast<double>(o.buttonPeriodS);
    }
}

void CSimulator::SendDue(double now) {
    if (!state.Streaming() || now < lineFreeAt) {
        return;
    }
    if (!pendingReplay.empty()) {
        // A replay goes out as it stands, a small piece at a time, at the line rate.
        const std::size_t piece = pendingReplay.size() < 16 ? pendingReplay.size() : 16;
        Send(pendingReplay.substr(0, piece));
        pendingReplay.erase(0, piece);
        nextFrame = lineFreeAt;
        return;
    }
    if (now < nextFrame) {
        return;
    }
    if (o.vanishAfter >= 0 && frames >= o.vanishAfter) {
        Vanish();
        return;
    }
    if (o.silentAfter >= 0 && frames >= o.silentAfter) {
        silenced = true;
    }
    SendFrame();
    nextFrame =
        o.fullRate || o.flood ? lineFreeAt : nextFrame + static_cast<double>(o.periodMs) / 1000.0;
}

double CSimulator::NextWake(double now) const {
    double wake = state.Streaming() ? (pendingReplay.empty() ? nextFrame : lineFreeAt) : now + 1.0;
    if (wake < lineFreeAt) {
        wake = lineFreeAt;
    }
    if (o.buttonPeriodS > 0 && nextButton < wake) {
        wake = nextButton;
    }
    return wake;
}

void CSimulator::Loop() {
    while (!stopRequested && !vanished && !ParentGone()) {
        ToggleButton(Now());
        SendDue(Now());
        if (vanished) {
            break;
        }
        // At most a second between looks at the stop signal and the parent.
        int waitMs = static_cast<int>((NextWake(Now()) - Now()) * 1000.0) + 1;
        waitMs = waitMs < 0 ? 0 : waitMs > 1000 ? 1000 : waitMs;
        pollfd p{terminal.Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0) {
            Receive();
        }
    }
}

void CSimulator::Stop() {
    terminal.Close();
    if (linked) {
        ::unlink(o.link.c_str());
    }
    if (sendLog != nullptr) {
        std::fclose(sendLog);
    }
    if (!o.stats.empty()) {
        FILE* f = std::fopen(o.stats.c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "frames %ld\nbytes %lld\n", frames, bytesSent);
            std::fclose(f);
        }
    }
    // The pid file goes last: whoever waits for it to vanish reads the stats next.
    if (pidWritten) {
        ::unlink(o.pidFile.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    CSimOptions options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    struct sigaction hush {};
    hush.sa_handler = OnHushSignal;
    sigemptyset(&hush.sa_mask);
    ::sigaction(SIGUSR1, &hush, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    CSimulator module(options);
    if (!module.Start()) {
        module.Stop();
        return 2;
    }
    module.Loop();
    module.Stop();
    return 0;
}
