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

// The handler only sets this flag, as little else may be done inside a signal handler. Run's loop
// and Send's wait both look at it, so the clean-up runs in normal code.
volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
    stopRequested = 1;
}

// For vanishAfter and silentAfter, -1 means never, because 0 is a real setting: it takes effect
// before the first frame.
struct Options {
    std::string link;
    std::string record;
    std::string pidFile;
    std::string stats;
    std::string replay;
    std::string name = "Lu-Sen";
    std::string firmware = "1.0";
    std::string serial = "SIM00001";
    int periodMs = 1000;
    int buttonPeriodS = 5;
    long vanishAfter = -1;
    long silentAfter = -1;
    bool fullRate = false;
    bool silent = false;
    bool streamAtStart = false;
    double tmp1 = 21.5;
    double tmp2 = 19.75;
    double adc1 = 1.25;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: lusen-sim [options]\n"
                 "Acts as a Lu-Sen module on a new pseudo-terminal; prints its path.\n"
                 "  --link PATH         also publish the terminal as a symbolic link at PATH\n"
                 "  --record FILE       append every byte received to FILE\n"
                 "  --pid-file FILE     write the process id to FILE; it is removed last at exit\n"
                 "  --stats FILE        at exit, write frames and bytes sent to FILE\n"
                 "  --name TEXT         module name in INF replies (default Lu-Sen)\n"
                 "  --firmware TEXT     firmware in INF replies (default 1.0)\n"
                 "  --serial TEXT       serial number in INF replies (default SIM00001)\n"
                 "  --tmp1 X --tmp2 X --adc1 X   readings (default 21.5, 19.75, 1.25)\n"
                 "  --period-ms N       one frame every N ms (default 1000)\n"
                 "  --button-period S   toggle input line 5 every S seconds, 0 never (default 5)\n"
                 "  --stream            stream without waiting for $LU,DAT,ON\n"
                 "  --full-rate         stream frames back to back at the 9600-baud line rate;\n"
                 "                      TIME is then the monotonic clock in ms and IMPL counts\n"
                 "                      frames, TMP 1 being (IMPL %% 1000) / 10\n"
                 "  --replay FILE       when streaming starts, first send FILE's bytes as they\n"
                 "                      stand, at the line rate\n"
                 "  --silent            receive and record, never send\n"
                 "  --silent-after N    after N frames fall silent, keeping the terminal open\n"
                 "  --vanish-after N    after N frames send half a line and close the terminal\n");
}

// The whole text must be one decimal number within low and high: "12x" and "" are refused. errno
// is cleared first because strtol sets it on overflow but does not reset it on success. *out
// changes only on success, so a default survives a bad value.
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

// As in ParseNumber, empty text and trailing characters are refused and *out is written only on
// success.
bool ParseReal(const char* text, double* out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

// Returns 0 on success, 2 on a bad command line (after saying why), 1 after --help.
int ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 1;
        }
        if (arg == "--full-rate") {
            o->fullRate = true;
            continue;
        }
        if (arg == "--silent") {
            o->silent = true;
            continue;
        }
        if (arg == "--stream") {
            o->streamAtStart = true;
            continue;
        }
        // The options without a value have been dealt with above, so whatever gets here takes the
        // next argument. An unknown option standing last is therefore reported as lacking a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lusen-sim: %s needs a value (try --help)\n", arg.c_str());
            return 2;
        }
        const char* value = argv[++i];
        long number = 0;
        bool ok = true;
        if (arg == "--link") {
            o->link = value;
        } else if (arg == "--record") {
            o->record = value;
        } else if (arg == "--pid-file") {
            o->pidFile = value;
        } else if (arg == "--stats") {
            o->stats = value;
        } else if (arg == "--replay") {
            o->replay = value;
        } else if (arg == "--name") {
            o->name = value;
        } else if (arg == "--firmware") {
            o->firmware = value;
        } else if (arg == "--serial") {
            o->serial = value;
        } else if (arg == "--tmp1") {
            ok = ParseReal(value, &o->tmp1);
        } else if (arg == "--tmp2") {
            ok = ParseReal(value, &o->tmp2);
        } else if (arg == "--adc1") {
            ok = ParseReal(value, &o->adc1);
        } else if (arg == "--period-ms") {
            // After a failed parse number is still 0 and is stored all the same, but the check of
            // ok below returns 2 before any period of 0 is used.
            ok = ParseNumber(value, 1, 3600000, &number);
            o->periodMs = static_cast<int>(number);
        } else if (arg == "--button-period") {
            ok = ParseNumber(value, 0, 86400, &number);
            o->buttonPeriodS = static_cast<int>(number);
        } else if (arg == "--silent-after") {
            ok = ParseNumber(value, 0, 1000000000, &o->silentAfter);
        } else if (arg == "--vanish-after") {
            ok = ParseNumber(value, 0, 1000000000, &o->vanishAfter);
        } else {
            std::fprintf(stderr, "lusen-sim: unknown option %s (try --help)\n", arg.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "lusen-sim: bad value '%s' for %s\n", value, arg.c_str());
            return 2;
        }
    }
    return 0;
}

// Seconds on the monotonic clock, so setting the system's time neither stalls the schedule nor
// makes it rush.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Appends to *out without clearing it. Bytes are kept as they are, zeros and line ends included.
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

// Makes the missing parent folders first, one prefix at a time: for "/a/b/c" it makes "/a", then
// "/a/b". The result of mkdir is ignored because a folder may already exist; if one is really
// missing, symlink fails and the function returns false. A leftover ".new" link is removed
// beforehand, since symlink does not overwrite.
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

// One thread does everything: Run's loop sends, receives and changes the state, so no locking is
// needed. The options are held by reference and must outlive the module; main keeps both on its
// stack.
class Module {
public:
    explicit Module(const Options& options) : o(options) {}

    int Run();

private:
    bool OpenTerminal();
    void Receive();
    void Command(const std::string& line);
    bool Send(const std::string& text);
    void SendFrame();
    void Vanish();
    std::string Inputs() const;

    const Options& o;
    int master = -1;
    int slave = -1;
    int recordFd = -1;
    std::string path;
    std::string command;
    bool streaming = false;
    bool silenced = false;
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

// The terminal side can be opened only after grantpt and unlockpt have succeeded. The master is
// made non-blocking at the end, so that a full or empty terminal cannot hang the loop in Send or
// Receive.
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
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Returns true only if the whole text was written; after a false, part of it may still have gone
// out. Only a full send adds to bytesSent and moves lineFreeAt. With nobody reading, the call
// gives up after about half a second.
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
        // module's UART would overrun.
        if (Now() > giveUp || stopRequested) {
            return false;
        }
        // The wait is short so that the time limit and a stop request are looked at again at least
        // every 50 ms or so.
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    bytesSent += static_cast<long long>(text.size());
    // Books the time the text would take on a real line: 16 bytes at 960 bytes a second add about
    // 16.7 ms. Starting from the later of lineFreeAt and now means that idle time is not saved up
    // for a burst.
    lineFreeAt = (lineFreeAt > Now() ? lineFreeAt : Now()) +
                 static_cast<double>(text.size()) / kLineBytesPerSecond;
    return true;
}

// One character per input line: the first four echo the relays, the fifth is the button. With
// relay 2 on and the button pressed this gives "01001".
std::string Module::Inputs() const {
    std::string states;
    for (bool relay : relays) {
        states += relay ? '1' : '0';
    }
    states += button ? '1' : '0';
    return states;
}

// A frame counts only when it was sent whole. At full rate the count itself travels as IMPL, so a
// frame that was dropped has its number used again by the next one.
void Module::SendFrame() {
    char text[512];
    long timeField = 0;
    double tmp1 = o.tmp1;
    long impulses = 0;
    if (o.fullRate) {
        // The remainder keeps the milliseconds within a signed 32-bit number; the value falls back
        // to 0 after 2147483647.
        timeField = static_cast<long>(static_cast<long long>(Now() * 1000.0) % 2147483648LL);
        impulses = frames;
        // Ties the temperature to the frame number so that a reader can check one against the
        // other: frame 1234 gives 234 / 10 = 23.4.
        tmp1 = static_cast<double>(frames % 1000) / 10.0;
    } else {
        timeField = static_cast<long>(Now() - start);
        impulses = impulseCount;
    }
    // ADC 2 follows the PWM duty, scaled so that 100 percent gives 3.3: a duty of 50 is sent as
    // 1.650. A program can thus see the effect of its own PWM command.
    std::snprintf(text, sizeof text,
                  "#TIME,%ld\r\n#TMP,1,%.1f\r\n#TMP,2,%.2f\r\n#ADC,1,%.3f\r\n#ADC,2,%.3f\r\n"
                  "#IMPL,1,%ld\r\n#RD,ALL,%s\r\n",
                  timeField, tmp1, o.tmp2, o.adc1, pwm * 3.3 / 100.0, impulses, Inputs().c_str());
    if (Send(text)) {
        ++frames;
    }
}

// The text has no line end, so the reader is left with an unfinished line. The pause gives it time
// to fetch those bytes before the terminal goes. Both descriptors are closed, and master becomes
// -1 so that Run does not close them a second time.
void Module::Vanish() {
    Send("#TMP,1,2");
    ::usleep(100 * 1000);
    ::close(master);
    ::close(slave);
    master = slave = -1;
}

// Takes one line without its line end. Only INF gets a direct reply; the other commands show their
// effect in later frames, and a line that fits no pattern is ignored.
void Module::Command(const std::string& line) {
    if (line == "$LU,INF") {
        Send("#INF," + o.name + "," + o.firmware + "," + o.serial + "\r\n");
    } else if (line == "$LU,DAT,ON") {
        // A repeated ON must not disturb the running schedule. On the first one nextFrame is set
        // to now, since it still holds the time the program started and would otherwise bring a
        // run of overdue frames.
        if (!streaming) {
            streaming = true;
            nextFrame = Now();
        }
    } else if (line.rfind("$LU,REL,", 0) == 0 && line.size() == 11 && line[9] == ',' &&
               line[8] >= '1' && line[8] <= '4' && (line[10] == '0' || line[10] == '1')) {
        // In "$LU,REL,3,1" character 8 is the relay and character 10 its state, so relays[2] is
        // switched on. The tests above keep the index within 0 to 3.
        relays[line[8] - '1'] = line[10] == '1';
    } else if (line.rfind("$LU,PWM,", 0) == 0) {
        long duty = 0;
        // The number starts after the 8 characters of "$LU,PWM,". If it is malformed or outside 0
        // to 100, the earlier duty stays.
        if (ParseNumber(line.c_str() + 8, 0, 100, &duty)) {
            pwm = static_cast<int>(duty);
        }
    }
}

// Does a single read; whatever does not fit is picked up after the next poll. The unfinished line
// stays in command between calls, so a command split over two reads is still recognised, and
// several in one read are carried out in order.
void Module::Receive() {
    char bytes[512];
    const ssize_t n = ::read(master, bytes, sizeof bytes);
    if (n <= 0) {
        return;
    }
    // Recording comes before any parsing, so the file also holds bytes that form no command. The
    // inner loop is there because write may take only part of the data.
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
        // The size test comes first because size() - 2 would wrap around on a shorter string.
        if (command.size() >= 2 && command.compare(command.size() - 2, 2, "\r\n") == 0) {
            Command(command.substr(0, command.size() - 2));
            command.clear();
        } else if (command.size() > 256) {
            command.clear();  // not a command of ours
        }
    }
}

// Returns 2 if the setup fails and 0 after a normal end. The replay and record files are opened
// first, so a bad path is reported before any terminal or link exists. The path is printed last,
// so whoever reads it finds the link already in place.
int Module::Run() {
    if (!o.replay.empty() && !ReadFileBytes(o.replay, &pendingReplay)) {
        std::fprintf(stderr, "lusen-sim: cannot read %s: %s\n", o.replay.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!o.record.empty()) {
        recordFd = ::open(o.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (recordFd < 0) {
            std::fprintf(stderr, "lusen-sim: cannot write %s: %s\n", o.record.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    if (!OpenTerminal()) {
        return 2;
    }
    if (!o.link.empty() && !PublishLink(path, o.link)) {
        std::fprintf(stderr, "lusen-sim: cannot make the link %s: %s\n", o.link.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!o.pidFile.empty()) {
        FILE* f = std::fopen(o.pidFile.c_str(), "w");
        if (f != nullptr) {
            std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
            std::fclose(f);
        }
    }
    std::printf("%s\n", path.c_str());
    // Into a pipe stdout is fully buffered, so without the flush a waiting script would not see
    // the path while the program runs.
    std::fflush(stdout);

    start = Now();
    lineFreeAt = start;
    nextButton = start + o.buttonPeriodS;
    streaming = o.streamAtStart;
    nextFrame = start;
    while (!stopRequested && master >= 0) {
        const double now = Now();
        // The next toggle is counted from the planned time, not from now, so delays do not add up.
        // Only a rise counts as an impulse: with a period of 5 s the count becomes 1 at 5 s, stays
        // 1 at 10 s and becomes 2 at 15 s.
        if (o.buttonPeriodS > 0 && now >= nextButton) {
            button = !button;
            if (button) {
                ++impulseCount;
            }
            nextButton += o.buttonPeriodS;
        }
        if (streaming && !pendingReplay.empty() && now >= lineFreeAt) {
            // A replay goes out as it stands, a small piece at a time, at the line rate.
            const std::size_t piece = pendingReplay.size() < 16 ? pendingReplay.size() : 16;
            // The piece is dropped from the queue whether or not it was sent, so a replay nobody
            // reads still comes to an end.
            Send(pendingReplay.substr(0, piece));
            pendingReplay.erase(0, piece);
            // Moves the frame schedule along with the replay, so that the first frame follows its
            // last piece directly and no overdue frames pile up.
            nextFrame = lineFreeAt;
        } else if (streaming && pendingReplay.empty() && now >= nextFrame && now >= lineFreeAt) {
            // frames counts completed frames, so with a limit of 3 the half line goes out in place
            // of the fourth. Once the module is silenced the count stands still, and a vanishAfter
            // above silentAfter is never reached.
            if (o.vanishAfter >= 0 && frames >= o.vanishAfter) {
                Vanish();
                break;
            }
            if (o.silentAfter >= 0 && frames >= o.silentAfter) {
                // Only sending stops. The loop runs on, so commands are still received and
                // recorded and the terminal stays open.
                silenced = true;
            }
            SendFrame();
            // Adding the period to the planned time keeps the average rate even when a frame goes
            // out late. At full rate the next frame is due as soon as the line is free.
            nextFrame = o.fullRate ? lineFreeAt : nextFrame + o.periodMs / 1000.0;
        }
        // Works out when something is next due: a frame, a replay piece or, when not streaming,
        // simply a second from now. Nothing can be sent before lineFreeAt, so an earlier time is
        // moved up to it. The button comes last because it does not depend on the line and may
        // wake the loop sooner.
        double wake = streaming ? (pendingReplay.empty() ? nextFrame : lineFreeAt) : now + 1.0;
        if (wake < lineFreeAt) {
            wake = lineFreeAt;
        }
        if (o.buttonPeriodS > 0 && nextButton < wake) {
            wake = nextButton;
        }
        // The cast cuts off the fraction, so 1 is added to avoid waking just before the due time
        // and going round for nothing: 16.7 ms becomes 17.
        int waitMs = static_cast<int>((wake - Now()) * 1000.0) + 1;
        if (waitMs < 0) {
            waitMs = 0;
        }
        // The limit also bounds the delay when a stop signal lands between the loop's test and
        // poll: the flag is then seen within about a second.
        if (waitMs > 1000) {
            waitMs = 1000;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0) {
            Receive();
        }
    }
    // After Vanish master is -1 and both descriptors are already closed.
    if (master >= 0) {
        ::close(master);
        ::close(slave);
    }
    if (!o.link.empty()) {
        ::unlink(o.link.c_str());
    }
    if (!o.stats.empty()) {
        FILE* f = std::fopen(o.stats.c_str(), "w");
        if (f != nullptr) {
            // The bytes include INF replies, replay pieces and the half line from Vanish, so they
            // can exceed what the frames alone add up to. A text that was cut short is not
            // counted.
            std::fprintf(f, "frames %ld\nbytes %lld\n", frames, bytesSent);
            std::fclose(f);
        }
    }
    // The pid file goes last: whoever waits for it to vanish reads the stats next.
    if (!o.pidFile.empty()) {
        ::unlink(o.pidFile.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0) {
        // Asking for help counts as success, so ParseOptions' 1 becomes exit status 0.
        return parsed == 1 ? 0 : 2;
    }
    // The handlers are set before Run creates anything, so an early stop still goes through its
    // clean-up. No restart flag is set, and a signal ends a waiting poll at once. SIGPIPE is
    // ignored because printing the path into a closed pipe would otherwise kill the process.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Module module(options);
    return module.Run();
}
