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

namespace {

constexpr double kLineBytesPerSecond = 960.0;  // 9600 baud, 10 bits a byte

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
    stopRequested = 1;
}

struct Options {
    std::string link;
    std::string record;
    std::string pidFile;
    std::string stats;
    std::string replay;
    std::string lineReport;
    std::string sendLog;
    std::string name = "Lu-Sen";
    std::string firmware = "1.0";
    std::string serial = "SIM00001";
    long periodMs = 1000;
    long buttonPeriodS = 5;
    long vanishAfter = -1;
    long silentAfter = -1;
    long parentPid = 0;
    bool fullRate = false;
    bool flood = false;
    bool silent = false;
    bool streamAtStart = false;
    bool oddLine = false;
    double tmp1 = 21.5;
    double tmp2 = 19.75;
    double adc1 = 1.25;
};

bool ParseNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

bool ParseReal(const char* text, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

// One command-line option: a flag sets its bool; any other takes the next argument
// and converts it into its member, false when the value is unfit.
struct COption {
    const char* name;
    const char* value;  // null for a flag
    const char* help;
    bool (*apply)(Options&, const char*);
};

#define FLAG(member) [](Options& o, const char*) { return o.member = true; }
#define TEXT(member)                \
    [](Options& o, const char* v) { \
        o.member = v;               \
        return true;                \
    }
#define REAL(member) [](Options& o, const char* v) { return ParseReal(v, &o.member); }
#define NUMBER(member, low, high) \
    [](Options& o, const char* v) { return ParseNumber(v, low, high, &o.member); }

const COption kOptions[] = {
    {"--link", "PATH", "also publish the terminal as a symbolic link at PATH", TEXT(link)},
    {"--record", "FILE", "append every byte received to FILE", TEXT(record)},
    {"--pid-file", "FILE", "write the process id to FILE; it is removed last at exit",
     TEXT(pidFile)},
    {"--stats", "FILE", "at exit, write frames and bytes sent to FILE", TEXT(stats)},
    {"--parent-pid", "PID", "end when the process PID has gone (a test that was killed)",
     NUMBER(parentPid, 1, 2147483647L)},
    {"--name", "TEXT", "module name in INF replies (default Lu-Sen)", TEXT(name)},
    {"--firmware", "TEXT", "firmware in INF replies (default 1.0)", TEXT(firmware)},
    {"--serial", "TEXT", "serial number in INF replies (default SIM00001)", TEXT(serial)},
    {"--tmp1", "X", "temperature 1 (default 21.5)", REAL(tmp1)},
    {"--tmp2", "X", "temperature 2 (default 19.75)", REAL(tmp2)},
    {"--adc1", "X", "analog input 1 (default 1.25)", REAL(adc1)},
    {"--period-ms", "N", "one frame every N ms (default 1000)", NUMBER(periodMs, 1, 3600000)},
    {"--button-period", "S", "toggle input line 5 every S seconds, 0 never (default 5)",
     NUMBER(buttonPeriodS, 0, 86400)},
    {"--stream", nullptr, "stream without waiting for $LU,DAT,ON", FLAG(streamAtStart)},
    {"--full-rate", nullptr,
     "stream frames back to back at the 9600-baud line rate; TIME is then the\n"
     "                      monotonic clock in ms and IMPL counts frames, TMP 1 being\n"
     "                      (IMPL % 1000) / 10",
     FLAG(fullRate)},
    {"--flood", nullptr, "like --full-rate, but as fast as the terminal takes bytes", FLAG(flood)},
    {"--replay", "FILE", "when streaming starts, first send FILE's bytes as they stand",
     TEXT(replay)},
    {"--silent", nullptr, "receive and record, never send", FLAG(silent)},
    {"--silent-after", "N", "after N frames fall silent, keeping the terminal open",
     NUMBER(silentAfter, 0, 1000000000)},
    {"--vanish-after", "N", "after N frames send half a line and close the terminal",
     NUMBER(vanishAfter, 0, 1000000000)},
    {"--odd-line", nullptr, "start the terminal at 19200 baud, 7 bits, even parity, 2 stop bits",
     FLAG(oddLine)},
    {"--send-log", "FILE", "for each frame sent, append its number and the UTC time in ms to FILE",
     TEXT(sendLog)},
    {"--line-report", "FILE",
     "after each received chunk, write the terminal's line settings to FILE", TEXT(lineReport)},
};

#undef FLAG
#undef TEXT
#undef REAL
#undef NUMBER

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: lusen-sim [options]\n"
                 "Acts as a Lu-Sen module on a new pseudo-terminal; prints its path.\n");
    for (const COption& option : kOptions) {
        std::string left = std::string(option.name) + (option.value ? " " : "") +
                           (option.value ? option.value : "");
        std::fprintf(out, "  %-19s %s\n", left.c_str(), option.help);
    }
}

// Returns 0 on success, 2 on a bad command line (after saying why), 1 after --help.
int ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 1;
        }
        const COption* option = nullptr;
        for (const COption& candidate : kOptions) {
            if (arg == candidate.name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            std::fprintf(stderr, "lusen-sim: unknown option %s (try --help)\n", arg.c_str());
            return 2;
        }
        const char* value = nullptr;
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lusen-sim: %s needs a value (try --help)\n", arg.c_str());
                return 2;
            }
            value = argv[++i];
        }
        if (!option->apply(*o, value)) {
            std::fprintf(stderr, "lusen-sim: bad value '%s' for %s\n", value, arg.c_str());
            return 2;
        }
    }
    return 0;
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

class Module {
public:
    explicit Module(const Options& options) : o(options) {}

    // Makes the terminal, its link and the pid file; false after saying why not.
    bool Start();
    // Streams and answers until a stop signal, the parent's end or a vanish.
    void Loop();
    // Removes what Start made; the pid file goes last.
    void Stop();

private:
    bool OpenTerminal();
    bool ParentGone() const;
    void ToggleButton(double now);
    void SendDue(double now);
    double NextWake(double now) const;
    void Receive();
    void ReportLine() const;
    void Command(const std::string& line);
    bool Send(const std::string& text);
    void SendFrame();
    void Vanish();
    std::string Inputs() const;

    const Options& o;
    int master = -1;
    int slave = -1;
    int recordFd = -1;
    FILE* sendLog = nullptr;
    std::string path;
    std::string command;
    bool streaming = false;
    bool silenced = false;
    bool vanished = false;
    bool linked = false;
    bool pidWritten = false;
    bool relays[4] = {};
    bool button = false;
    int pwm = 0;
    long frames = 0;
    long impulseCount = 0;  // rises of input line 5
    long long bytesSent = 0;
    double start = 0;
    double lineFreeAt = 0;  // when the paced line has sent everything so far
    double nextFrame = 0;
    double nextButton = 0;
    std::string pendingReplay;
};

bool Module::OpenTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "lusen-sim: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return false;
    }
    path = ::ptsname(master);
    // Keep our own hold on the terminal side: its raw settings then last, and our
    // reads do not fail while no program has the port open.
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        std::fprintf(stderr, "lusen-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&t);
    speed_t speed = B9600;
    if (o.oddLine) {
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB;
        speed = B19200;
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

bool Module::ParentGone() const {
    return o.parentPid > 0 && ::kill(static_cast<pid_t>(o.parentPid), 0) != 0 && errno == ESRCH;
}

bool Module::Send(const std::string& text) {
    if (o.silent || silenced) {
        return false;
    }
    std::size_t done = 0;
    const double giveUp = Now() + 0.5;
    while (done < text.size()) {
        const ssize_t n = ::write(master, text.data() + done, text.size() - done);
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
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    bytesSent += static_cast<long long>(text.size());
    if (!o.flood) {
        lineFreeAt = (lineFreeAt > Now() ? lineFreeAt : Now()) +
                     static_cast<double>(text.size()) / kLineBytesPerSecond;
    }
    return true;
}

std::string Module::Inputs() const {
    std::string states;
    for (bool relay : relays) {
        states += relay ? '1' : '0';
    }
    states += button ? '1' : '0';
    return states;
}

void Module::SendFrame() {
    char text[512];
    long timeField = 0;
    double tmp1 = o.tmp1;
    long impulses = 0;
    if (o.fullRate || o.flood) {
        timeField = static_cast<long>(static_cast<long long>(Now() * 1000.0) % 2147483648LL);
        impulses = frames;
        tmp1 = static_cast<double>(frames % 1000) / 10.0;
    } else {
        timeField = static_cast<long>(Now() - start);
        impulses = impulseCount;
    }
    std::snprintf(text, sizeof text,
                  "#TIME,%ld\r\n#TMP,1,%.1f\r\n#TMP,2,%.2f\r\n#ADC,1,%.3f\r\n#ADC,2,%.3f\r\n"
                  "#IMPL,1,%ld\r\n#RD,ALL,%s\r\n",
                  timeField, tmp1, o.tmp2, o.adc1, pwm * 3.3 / 100.0, impulses, Inputs().c_str());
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

void Module::Vanish() {
    Send("#TMP,1,2");
    ::usleep(100 * 1000);
    ::close(master);
    ::close(slave);
    master = slave = -1;
    vanished = true;
}

void Module::Command(const std::string& line) {
    if (line == "$LU,INF") {
        Send("#INF," + o.name + "," + o.firmware + "," + o.serial + "\r\n");
    } else if (line == "$LU,DAT,ON") {
        if (!streaming) {
            streaming = true;
            nextFrame = Now();
        }
    } else if (line.rfind("$LU,REL,", 0) == 0 && line.size() == 11 && line[9] == ',' &&
               line[8] >= '1' && line[8] <= '4' && (line[10] == '0' || line[10] == '1')) {
        relays[line[8] - '1'] = line[10] == '1';
    } else if (line.rfind("$LU,PWM,", 0) == 0) {
        long duty = 0;
        if (ParseNumber(line.c_str() + 8, 0, 100, &duty)) {
            pwm = static_cast<int>(duty);
        }
    }
}

// "speed 9600 bits 8 parity none stop 1": what the program set on the line, as the
// terminal holds it.
void Module::ReportLine() const {
    termios t{};
    if (o.lineReport.empty() || ::tcgetattr(slave, &t) != 0) {
        return;
    }
    const speed_t speed = ::cfgetospeed(&t);
    const struct {
        speed_t code;
        int baud;
    } kSpeeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                   {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    int baud = 0;
    for (const auto& s : kSpeeds) {
        baud = s.code == speed ? s.baud : baud;
    }
    const tcflag_t size = t.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const char* parity = (t.c_cflag & PARENB) == 0 ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
    const std::string temporary = o.lineReport + ".new";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        return;
    }
    std::fprintf(f, "speed %d bits %d parity %s stop %d\n", baud, bits, parity,
                 (t.c_cflag & CSTOPB) ? 2 : 1);
    std::fclose(f);
    ::rename(temporary.c_str(), o.lineReport.c_str());
}

void Module::Receive() {
    char bytes[512];
    const ssize_t n = ::read(master, bytes, sizeof bytes);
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
    for (ssize_t i = 0; i < n; ++i) {
        command += bytes[i];
        if (command.size() >= 2 && command.compare(command.size() - 2, 2, "\r\n") == 0) {
            Command(command.substr(0, command.size() - 2));
            command.clear();
        } else if (command.size() > 256) {
            command.clear();  // not a command of ours
        }
    }
}

bool Module::Start() {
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
    if (!OpenTerminal()) {
        return false;
    }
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
    streaming = o.streamAtStart;
    nextFrame = start;
    return true;
}

void Module::ToggleButton(double now) {
    if (o.buttonPeriodS > 0 && now >= nextButton) {
        button = !button;
        if (button) {
            ++impulseCount;
        }
        nextButton += static_cast<double>(o.buttonPeriodS);
    }
}

void Module::SendDue(double now) {
    if (!streaming || now < lineFreeAt) {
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

double Module::NextWake(double now) const {
    double wake = streaming ? (pendingReplay.empty() ? nextFrame : lineFreeAt) : now + 1.0;
    if (wake < lineFreeAt) {
        wake = lineFreeAt;
    }
    if (o.buttonPeriodS > 0 && nextButton < wake) {
        wake = nextButton;
    }
    return wake;
}

void Module::Loop() {
    while (!stopRequested && !vanished && !ParentGone()) {
        ToggleButton(Now());
        SendDue(Now());
        if (vanished) {
            break;
        }
        // At most a second between looks at the stop signal and the parent.
        int waitMs = static_cast<int>((NextWake(Now()) - Now()) * 1000.0) + 1;
        waitMs = waitMs < 0 ? 0 : waitMs > 1000 ? 1000 : waitMs;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0) {
            Receive();
        }
    }
}

void Module::Stop() {
    if (master >= 0) {
        ::close(master);
        ::close(slave);
    }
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
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Module module(options);
    if (!module.Start()) {
        module.Stop();
        return 2;
    }
    module.Loop();
    module.Stop();
    return 0;
}
