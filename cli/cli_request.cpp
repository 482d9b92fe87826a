#include "cli/cli_request.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace {

// Digits only, within [low, high]; -1 for anything else.
long ParseWhole(const std::string& text, long low, long high) {
    long value = -1;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        result.ec != std::errc() || result.ptr != end || value < low || value > high) {
        return -1;
    }
    return value;
}

// Digits with an optional fraction, above zero; 0 for anything else.
double ParseSeconds(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        result.ec != std::errc() || result.ptr != end || !(value > 0) || value > 1e9) {
        return 0;
    }
    return value;
}

struct CCommandName {
    const char* name;
    CCliRequest::ECommand command;
    int operands;         // words after the command
    const char* shape;    // what they are, for the message when they are not there
    const char* options;  // the options it takes, each between blanks
};

const CCommandName kCommands[] = {
    {"info", CCliRequest::ECommand::Info, 0, "no operands", " --seconds "},
    {"watch", CCliRequest::ECommand::Watch, 0, "no operands", " --frames --seconds --reconnect "},
    {"log", CCliRequest::ECommand::Log, 1, "FILE", " --append --frames --seconds --reconnect "},
    {"relay", CCliRequest::ECommand::Relay, 2, "N and on or off", " "},
    {"pwm", CCliRequest::ECommand::Pwm, 1, "P", " "},
    {"ports", CCliRequest::ECommand::Ports, 0, "no operands", " "},
};

bool Fail(std::string* error, const std::string& text) {
    *error = text + " (try --help)";
    return false;
}

}  // namespace

int ParseComNumber(const std::string& text) {
    std::string digits = text;
    if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(text[2])) == 'M') {
        digits = text.substr(3);
    }
    const long number = ParseWhole(digits, 1, 100);
    return number < 0 ? 0 : static_cast<int>(number);
}

bool ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths, CCliRequest* out,
                     std::string* error) {
    CCliRequest request;
    const CCommandName* command = nullptr;
    std::vector<std::string> operands;
    bool portSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            *out = CCliRequest{};
            return true;
        }
        if (arg == "--version") {
            *out = CCliRequest{};
            out->command = CCliRequest::ECommand::Version;
            return true;
        }
        const bool takesValue = arg == "--port" || arg == "--seconds" || arg == "--frames";
        if (takesValue && i + 1 >= arguments.size()) {
            return Fail(error, arg + " needs a value");
        }
        if (arg == "--port") {
            const std::string& value = arguments[++i];
            if (portSeen) {
                return Fail(error, "--port given twice");
            }
            portSeen = true;
            if (devicePaths && !value.empty() && value[0] == '/') {
                request.device = value;
            } else if ((request.portNumber = ParseComNumber(value)) == 0) {
                return Fail(error, "bad port '" + value +
                                       "': give a COM number 1 to 100 (5 or COM5)" +
                                       (devicePaths ? " or a device path" : ""));
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            if (command == nullptr) {
                return Fail(error, "unknown option " + arg + " before the command");
            }
            if (std::strstr(command->options, (" " + arg + " ").c_str()) == nullptr) {
                return Fail(error, std::string(command->name) + " takes no option " + arg);
            }
            if (arg == "--seconds") {
                const std::string& value = arguments[++i];
                if ((request.seconds = ParseSeconds(value)) == 0) {
                    return Fail(error, "bad --seconds '" + value + "': give a number above 0");
                }
            } else if (arg == "--frames") {
                const std::string& value = arguments[++i];
                if ((request.frames = ParseWhole(value, 1, 2000000000L)) < 0) {
                    return Fail(error, "bad --frames '" + value + "': give a whole number above 0");
                }
            } else if (arg == "--reconnect") {
                request.reconnect = true;
            } else if (arg == "--append") {
                request.append = true;
            }
            continue;
        }
        if (command == nullptr) {
            for (const CCommandName& candidate : kCommands) {
                if (arg == candidate.name) {
                    command = &candidate;
                }
            }
            if (command == nullptr) {
                return Fail(error, "unknown command '" + arg + "'");
            }
            continue;
        }
        operands.push_back(arg);
    }
    if (command == nullptr) {
        return Fail(error, "no command given");
    }
    if (operands.size() != static_cast<std::size_t>(command->operands)) {
        return Fail(error, std::string(command->name) + " takes " + command->shape);
    }
    request.command = command->command;
    switch (request.command) {
        case CCliRequest::ECommand::Log:
            if (operands[0].empty()) {
                return Fail(error, "log needs a FILE name, or - for standard output");
            }
            request.file = operands[0];
            break;
        case CCliRequest::ECommand::Relay: {
            const long number = ParseWhole(operands[0], 1, 4);
            if (number < 0) {
                return Fail(error, "bad relay '" + operands[0] + "': give 1 to 4");
            }
            request.relay = static_cast<int>(number);
            const std::string& state = operands[1];
            if (state != "on" && state != "off" && state != "1" && state != "0") {
                return Fail(error, "bad relay state '" + state + "': give on, off, 1 or 0");
            }
            request.relayOn = state == "on" || state == "1";
            break;
        }
        case CCliRequest::ECommand::Pwm: {
            const long duty = ParseWhole(operands[0], 0, 100);
            if (duty < 0) {
                return Fail(error, "bad duty '" + operands[0] + "': give a whole number 0 to 100");
            }
            request.pwm = static_cast<int>(duty);
            break;
        }
        default:
            break;
    }
    *out = request;
    return true;
}

const char* CliUsage() {
    return "usage: nimla-cli [--port PORT] COMMAND [OPTIONS]\n"
           "Works a Lu-Sen I/O module on a serial port from the command line.\n"
           "\n"
           "  info   [--seconds S]                 the module's identity (waits up to S s, 3)\n"
           "  watch  [--frames N] [--seconds S] [--reconnect]\n"
           "                                       readings, one line per frame\n"
           "  log    FILE [--append] [--frames N] [--seconds S] [--reconnect]\n"
           "                                       readings as CSV; FILE - is standard output\n"
           "  relay  N on|off                      switch relay N (1 to 4)\n"
           "  pwm    P                             set the PWM duty to P percent (0 to 100)\n"
           "  ports                                the serial ports of this machine\n"
           "  --help, --version\n"
           "\n"
           "PORT is a COM number, 5 or COM5; on Linux also a device path (/dev/ttyUSB0).\n"
           "Without --port, the port the Nimla window remembers is used.\n"
           "watch and log stop after N frames, after S seconds, or at Ctrl+C; with\n"
           "--reconnect they wait for a device that went away to come back.\n"
           "Exit status: 0 done, 1 the work failed, 2 a usage error.\n";
}
