/*
 * Turns the command line into a CSimOptions by looking each argument up in one table, whose rows
 * hold the name, the help text and the function that converts and stores the value. ParseOptions
 * works from left to right and stops at the first bad argument, so options before it are already
 * stored and a repeated option keeps its last value. Usage prints from the same table, which keeps
 * the help in step with what is accepted. ParseNumber also serves the module's PWM command.
 */
#include "tools/lusen_sim/options.h"

#include <cerrno>
#include <cstdlib>

bool ParseNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // end == text means no digits were found, as in an empty text; a character left at end rejects
    // input such as 42x. Both bounds are allowed values.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

namespace {

// The whole text must be a number, as in ParseNumber, but no range applies: 2e1 is stored as 20
// and -5 is accepted.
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
    // Besides being shown in the help, this decides whether ParseOptions consumes the following
    // argument.
    const char* value;  // null for a flag
    const char* help;
    // A plain function pointer, which a lambda converts to only if it captures nothing; the macros
    // below therefore paste the member and the limits into the lambda's body.
    bool (*apply)(CSimOptions&, const char*);
};

// The assignment yields true, so setting the flag also reports success.
#define FLAG(member) [](CSimOptions& o, const char*) { return o.member = true; }
#define TEXT(member)                    \
    [](CSimOptions& o, const char* v) { \
        o.member = v;                   \
        return true;                    \
    }
#define REAL(member) [](CSimOptions& o, const char* v) { return ParseReal(v, &o.member); }
// ParseNumber writes straight into the member, so a value out of range leaves the default there.
#define NUMBER(member, low, high) \
    [](CSimOptions& o, const char* v) { return ParseNumber(v, low, high, &o.member); }

// A new option needs a row here and a member in CSimOptions; the rows also set the order of the
// help. The lower limits keep the defaults that mean "off" out of reach: --vanish-after starts at
// 0 while its default is -1, and --parent-pid starts at 1 while its default is 0.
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
                 "Usage: lusen-sim [options]\n"
                 "Acts as a Lu-Sen module on a new pseudo-terminal; prints its path.\n"
                 "SIGUSR1 makes it fall silent, the terminal open; the next one, speak again.\n");
    for (const COption& option : kOptions) {
        std::string left = std::string(option.name) + (option.value ? " " : "") +
                           (option.value ? option.value : "");
        // Help text starts at column 22: two spaces, 19 for the name and value, one more space.
        // Continuation lines inside a help string carry those 22 spaces themselves.
        std::fprintf(out, "  %-19s %s\n", left.c_str(), option.help);
    }
}

}  // namespace

// Returns 0 on success, 2 on a bad command line (after saying why), 1 after --help.
int ParseOptions(int argc, char** argv, CSimOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested only where an option name is expected: in --name --help the second word becomes
        // the module name.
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
        // Stays null for a flag, whose function ignores it.
        const char* value = nullptr;
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lusen-sim: %s needs a value (try --help)\n", arg.c_str());
                return 2;
            }
            // Steps i past the value, so the loop does not read it as an option. The value is
            // taken whatever it looks like, even with leading dashes.
            value = argv[++i];
        }
        // Only functions that take a value can fail, so value is not null when the message prints
        // it.
        if (!option->apply(*o, value)) {
            std::fprintf(stderr, "lusen-sim: bad value '%s' for %s\n", value, arg.c_str());
            return 2;
        }
    }
    return 0;
}
