/*
 * Turns the words of a command line into a CCliRequest, or into a usage failure that says what is
 * wrong with them. The table kCommands is the centre: a row's declare function binds the command's
 * options to the request, and its agree function, where it has one, checks what no single option
 * can tell. ParseCliRequest lets CLI11 parse against the declarations, then reads the port texts
 * and the RTU line, and calls agree last, because agree counts ports and looks at finished
 * settings. The usage text, the option list and the shell completion are built from the same table
 * and declarations.
 */
#include "cli/cli_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <utility>

#include "cli/bridge_files.h"
#include "cli/cli_platform.h"
#include "web/users_file.h"
#include "cli/commands.h"
#include "control/module_session.h"
#include "protocol/module_output.h"
#include "protocol/com_port.h"

namespace {

using ECommand = CCliRequest::ECommand;

// Digits only, within [low, high]; -1 for anything else.
long ParseWhole(const std::string& text, long low, long high) {
    // The -1 for failure cannot be mistaken for a value as long as low is 0 or more, as it is for
    // the callers here.
    long value = -1;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The digit test refuses a minus sign, which from_chars would take. "12x" leaves ptr short of
    // the end, and a number too large for long sets ec, so both are refused. Leading zeros pass:
    // "007" reads as 7.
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
    // The fixed format leaves an exponent unread, so "1e3" stops at the e and fails the test for
    // the end below, while "2.5" is read whole.
    const auto result = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // A digit must come first, so ".5", "+1", "inf" and "nan" are refused. Zero is refused too,
    // since 0 is this function's sign of failure; 1e9 itself is still accepted.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        result.ec != std::errc() || result.ptr != end || !(value > 0) || value > 1e9) {
        return 0;
    }
    return value;
}

// A check whose message is ours; CLI11 puts the operand's or option's name before it.
CLI::Validator Check(std::function<bool(const std::string&)> good, const std::string& what) {
    // CLI11 takes an empty string as a pass and any other as the error, e.g. "--unit: '300' is not
    // a unit id 1 to 247". The lambda owns its copies of good and what, because it runs after this
    // call has returned. The last argument, the validator's description, has to stay empty: CLI11
    // appends it to the option's type name, which CliCompletionParts compares with FILE and
    // OUT.html.
    return CLI::Validator(
        [good = std::move(good), what](std::string& text) {
            return good(text) ? std::string() : "'" + text + "' is not " + what;
        },
        "");
}

// Expects a low of 0 or more, because a text passes when ParseWhole gives anything but its
// negative failure value.
CLI::Validator Whole(long low, long high, const std::string& what) {
    return Check([low, high](const std::string& t) { return ParseWhole(t, low, high) >= 0; }, what);
}

// The caller words the effect: for info the time is a wait for an answer, for the other commands a
// moment to stop. CLI11 runs check and each in the order they are added and stops at the first
// failure, so the second ParseSeconds sees accepted text and its result needs no test. The other
// options below that pair check with each rely on the same order.
void Seconds(CLI::App& command, CCliRequest& request, const std::string& effect) {
    // That effect is const matters: CLI11 takes a const string in this place as the description,
    // but a non-const one as the variable to fill.
    command.add_option("--seconds", effect)
        ->type_name("S")
        ->check(Check([](const std::string& t) { return ParseSeconds(t) > 0; },
                      "a number of seconds above 0"))
        ->each([&request](const std::string& t) { request.seconds = ParseSeconds(t); });
}

// The upper bound stays below 2147483647, the largest long on Windows, where long has 32 bits.
// Check and each use the same bounds, so the stored count cannot be the -1 of a failed read.
void Frames(CLI::App& command, CCliRequest& request) {
    command.add_option("--frames", "stop after N frames (default: no limit)")
        ->type_name("N")
        ->check(Whole(1, 2000000000L, "a whole number of frames above 0"))
        ->each([&request](const std::string& t) {
            request.monitor.frames = ParseWhole(t, 1, 2000000000L);
        });
}

// The words for how often the port is tried come from CModuleSession, so the interval is not
// written a second time here.
void Reconnect(CLI::App& command, CCliRequest& request) {
    command.add_flag("--reconnect", request.monitor.reconnect,
                     "keep going when the port goes away, opening it again " +
                         CModuleSession::ReopenEvery() +
                         "; wait for a port that is not there yet at start");
}

void DeclareInfo(CLI::App& command, CCliRequest& request) {
    Seconds(command, request, "wait up to S seconds for the module to answer (default 3)");
}

// DeclareLog calls this as well, so an option added here appears on watch and log alike; both rows
// of kCommands run commands::Monitor.
void DeclareWatch(CLI::App& command, CCliRequest& request) {
    Frames(command, request);
    Seconds(command, request, "stop after S seconds (default: no limit; Ctrl+C stops too)");
    Reconnect(command, request);
}

// FILE merely has to be non-empty, so "-" passes like any name. Whether the file exists is not
// looked at during the parse.
void DeclareLog(CLI::App& command, CCliRequest& request) {
    command
        .add_option("FILE", request.monitor.file, "the CSV file to write; - for standard output")
        ->required()
        ->check(Check([](const std::string& t) { return !t.empty(); },
                      "a file name; give one, or - for standard output"));
    command.add_flag("--append", request.monitor.append,
                     "add rows under the header of an existing Nimla log (without it an "
                     "existing file is refused, never overwritten)");
    DeclareWatch(command, request);
}

// Without -o, plot.output keeps its initial value; the page's name is not derived from LOG during
// the parse.
void DeclarePlot(CLI::App& command, CCliRequest& request) {
    command.add_option("LOG", request.plot.log, "a log of nimla-cli log or of the window")
        ->required()
        ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
    command
        .add_option("-o,--output", request.plot.output,
                    "the page to write (default: LOG with .html in place of .csv)")
        ->type_name("OUT.html")
        ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
    command.add_flag("--force", request.plot.force,
                     "replace an existing page (without it an existing page is refused)");
}

// The bounds follow kRelayCount, but the summary "1 to 4" and the completion words "1 2 3 4 on
// off" in kCommands are literals that have to be changed along with it.
void DeclareRelay(CLI::App& command, CCliRequest& request) {
    const std::string relays = "1 to " + std::to_string(CModuleOutput::kRelayCount);
    // The description is set by a call of its own because it is a temporary string, which
    // add_option's second parameter, a reference, cannot bind.
    command.add_option("N")
        ->description("the relay, " + relays)
        ->required()
        ->check(Check(
            [](const std::string& t) {
                // The check reads into a throwaway variable, so an operand that is refused leaves
                // request.outputs alone; each() below reads the accepted text again into the
                // request.
                int n = 0;
                return CModuleOutput::ReadWhole(t, 1, CModuleOutput::kRelayCount, &n);
            },
            "a relay " + relays))
        ->each([&request](const std::string& t) {
            CModuleOutput::ReadWhole(t, 1, CModuleOutput::kRelayCount, &request.outputs.relay);
        });
    command.add_option("STATE", "on or off (1 or 0), in any case")
        ->required()
        ->check(Check(
            [](const std::string& t) {
                bool on = false;
                return CModuleOutput::ReadState(t, &on);
            },
            "a relay state: give on, off, 1 or 0"))
        ->each(
            [&request](const std::string& t) { CModuleOutput::ReadState(t, &request.outputs.on); });
}

// The lambdas run during the parse, after this function has returned, and refer to the object that
// Pwm() gives and to request. Both must therefore outlive the CLI11 app's parse.
void DeclarePwm(CLI::App& command, CCliRequest& request) {
    const CModuleOutput& pwm = CModuleOutput::Pwm();
    const std::string range = std::to_string(pwm.low) + " to " + std::to_string(pwm.high);
    command.add_option("P")
        ->description("the duty in percent, a whole number " + range)
        ->required()
        ->check(Check(
            [&pwm](const std::string& t) {
                int duty = 0;
                return pwm.Read(t, &duty);
            },
            "a duty: give a whole number " + range))
        ->each([&request, &pwm](const std::string& t) { pwm.Read(t, &request.outputs.pwm); });
}

// For ports, which has no options of its own. The table needs a function here, not a null pointer,
// because declare is called for every row without a test.
void DeclareNothing(CLI::App&, CCliRequest&) {}

// A name that stands in MQTT topics as one level: no '/', '+' or '#', no blank.
bool TopicWord(const std::string& text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (const char c : text) {
        // The cast matters for bytes above 127: as a negative char they would be outside what
        // isalnum accepts, which is undefined behaviour. In the default C locale such bytes are
        // not alphanumeric and the text is refused.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

// Topic levels separated by '/', each a TopicWord: no '+', '#' or empty level, no
// '/' at either end.
bool TopicPath(const std::string& text) {
    if (text.empty() || text.size() > 200) {
        return false;
    }
    // The condition is <= so that a '/' at the end yields one more, empty level, which TopicWord
    // refuses: for "a/", at becomes 2, equal to the size, and the last piece is "". For
    // "site/hall2" the pieces are cut at 0 and 5, then at is 11 and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        // The last level has no slash after it; min turns npos into the text's size, so that level
        // is cut like the others.
        const std::size_t slash = std::min(text.find('/', at), text.size());
        if (!TopicWord(text.substr(at, slash - at))) {
            return false;
        }
        at = slash + 1;
    }
    return true;
}

// HOST, HOST:PORT or [IPv6]:PORT.
bool ParseBroker(const std::string& text, std::string* host, int* port) {
    // Works on local strings and writes host and port after the last test, so a refused text
    // leaves them as they were.
    std::string name = text;
    std::string number;
    // "[::1]:1884" gives the name ::1 and the number 1884. The brackets are what keeps the
    // address's own colons apart from the one before the port; after the closing bracket there may
    // be nothing or a colon.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        name = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                return false;
            }
            number = text.substr(close + 2);
        }
    } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so an IPv6 address without brackets does not pass: "fe80::1"
        // gives the name fe80 and the number ":1", which ParseWhole refuses.
        name = text.substr(0, colon);
        number = text.substr(colon + 1);
    }
    if (name.empty() || name.find_first_of(" \t/") != std::string::npos) {
        return false;
    }
    // Stays in force when no number was found, with or without a colon. Otherwise the condition
    // below overwrites value with the parsed port, or with -1, which is refused.
    long value = CMqttBridge::CSettings::kDefaultPort;
    if (!number.empty() && (value = ParseWhole(number, 1, 65535)) < 0) {
        return false;
    }
    *host = name;
    *port = static_cast<int>(value);
    return true;
}

// ADDR:PORT, [IPv6]:PORT: an address or a host name, and a port 1 to 65535.
bool ParseListen(const std::string& text, std::string* host, int* port) {
    // Differs from ParseBroker in that the port must be given: there is no default to fall back
    // on. Here too host and port are written on success alone.
    std::string name;
    std::string number;
    bool literal6 = false;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        // The length is tested before the character after the bracket is read, so "[::1]" without
        // a port is refused without reading past the end.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        name = text.substr(1, close - 1);
        number = text.substr(close + 2);
        literal6 = true;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splits at the last colon. An IPv6 address without brackets then keeps colons in its
        // name, as "::1:502" gives "::1", and the character test below refuses them.
        name = text.substr(0, colon);
        number = text.substr(colon + 1);
    } else {
        return false;
    }
    if (name.empty() || name.size() > 253) {
        return false;
    }
    for (const char c : name) {
        // Inside brackets hex digits, ':' and '.' may stand; outside, letters, digits, '.' and
        // '-'. Each character is judged by itself, not whether they form an existing address, and
        // no name is looked up.
        const bool hex = std::isxdigit(static_cast<unsigned char>(c)) != 0;
        const bool good = literal6
                              ? hex || c == ':' || c == '.'
                              : std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        if (!good) {
            return false;
        }
    }
    if (!literal6 && (name.front() == '-' || name.front() == '.')) {
        return false;
    }
    // An empty number, as in "localhost:", comes back as -1 and is refused here.
    const long value = ParseWhole(number, 1, 65535);
    if (value < 0) {
        return false;
    }
    *host = name;
    *port = static_cast<int>(value);
    return true;
}

// Declared ahead of its body because DeclareGateway uses it for --rtu-over-tcp.
CLI::Validator Listen();

// What the Modbus side takes, in modbus and after mqtt's --modbus or --modbus-rtu;
// afterMqtt: the options are the gateway's on mqtt, which needs one of those two.
void DeclareGateway(CLI::App& command, CCliRequest& request, bool afterMqtt) {
    // Collects the options declared here so that the loop at the end can reach them when they
    // belong to mqtt.
    std::vector<CLI::Option*> options;
    // CLI11 appends a value for each --unit, and the position is what ties it to a port: the
    // second --unit belongs to the second --port. AgreeUnits compares the counts once the ports
    // are known.
    options.push_back(command
                          .add_option("--unit", request.modbus.units,
                                      "the Modbus unit id of each --port, once for each in its "
                                      "order, 1 to 247 (default: 1, 2, ... in --port order)")
                          ->type_name("N")
                          ->check(Whole(1, 247, "a unit id 1 to 247")));
    options.push_back(command.add_flag(
        "--read-only", request.modbus.gateway.readOnly,
        "refuse every Modbus write (exception 01): the modules are watched, never switched"));
    options.push_back(command
                          .add_option("--max-clients",
                                      "Modbus clients served at once on each listener; one more "
                                      "is refused (default 16)")
                          ->type_name("N")
                          ->check(Whole(1, 60, "a number of clients 1 to 60"))
                          ->each([&request](const std::string& t) {
                              request.modbus.gateway.maxClients =
                                  static_cast<int>(ParseWhole(t, 1, 60));
                          }));
    options.push_back(command.add_flag(
        "--verbose", request.modbus.gateway.verbose,
        "a line for every Modbus client that connects and leaves (default: one when a client "
        "comes after a quiet minute, then a summary a minute)"));
    // Kept as plain text. Reading it takes devicePaths and the list of module ports, neither of
    // which is at hand here, so ReadRtu does it after the parse.
    options.push_back(
        command.add_option("--rtu", request.modbus.rtu)
            ->description("serve the units as Modbus RTU too, the slave on the serial line "
                          "DEVICE (COMn, or a device path), at BAUD (default 19200), PARITY N, "
                          "E or O (default E) and STOP 1 or 2 (default 1)")
            ->type_name("DEVICE[:BAUD[:PARITY[:STOP]]]"));
    options.push_back(
        command.add_option("--rtu-over-tcp")
            ->description("serve Modbus RTU frames over TCP too, on ADDR:PORT (loopback, as "
                          "--listen)")
            ->type_name("ADDR:PORT")
            ->check(Listen())
            ->each([&request](const std::string& t) {
                ParseListen(t, &request.modbus.gateway.rtuHost, &request.modbus.gateway.rtuPort);
            }));
    // On mqtt these options need --modbus or --modbus-rtu. CLI11's needs() could demand one
    // particular option or both, but not either of two, so the name of the first option processed
    // is noted and AgreeMqtt judges it afterwards. For modbus itself there is nothing to note.
    if (afterMqtt) {
        for (CLI::Option* option : options) {
            // Copied into the lambda for use in the later message; get_name() gives it with its
            // dashes, as "--unit".
            const std::string name = option->get_name();
            option->each([&request, name](const std::string&) {
                if (request.modbus.firstOption.empty()) {
                    request.modbus.firstOption = name;
                }
            });
        }
    }
}

CLI::Validator Listen() {
    return Check(
        [](const std::string& t) {
            std::string host;
            int port = 0;
            return ParseListen(t, &host, &port);
        },
        "an address to listen on: give ADDR:PORT (an address or host name, a port 1 to "
        "65535; [IPv6]:PORT)");
}

// The refusals worded here all go through this function, so a caller sees one kind, Invalid, for a
// wrong command line.
CFailure Usage(const std::string& words) {
    return CFailure(CFailure::EKind::Invalid, words);
}

// The web page's options: on web as they stand (its address --listen), on mqtt and
// modbus after --web, prefixed with web- where the command has an option of that name
// of its own (modbus's --read-only).
void DeclareWebOptions(CLI::App& command, CCliRequest& request, const std::string& prefix,
                       CLI::Option* listen) {
    // The options are bound to fields of this reference, so request must stay in place until the
    // parse is over.
    CWebServer::CSettings& server = request.web.server;
    std::vector<CLI::Option*> options;
    options.push_back(
        command
            .add_option("--" + prefix + "users", server.usersFile,
                        "the page's users, name:role:hash a line (see web-user); "
                        "without it the page serves this machine alone")
            ->type_name("FILE")
            ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name")));
    CLI::Option* cert =
        command
            .add_option("--" + prefix + "cert", server.certFile,
                        "serve HTTPS with this certificate (PEM); needs --" + prefix + "key")
            ->type_name("FILE")
            ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
    CLI::Option* key =
        command
            .add_option("--" + prefix + "key", server.keyFile,
                        "the certificate's private key (PEM)")
            ->type_name("FILE")
            ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
    // needs() works in one direction, hence the two calls: a certificate without a key is refused,
    // and so is a key without a certificate.
    cert->needs(key);
    key->needs(cert);
    options.push_back(cert);
    options.push_back(key);
    options.push_back(command.add_flag("--" + prefix + "read-only", server.api.readOnly,
                                       "nobody may switch from the page: it shows no switch"));
    options.push_back(command.add_flag("--" + prefix + "metrics-open", server.api.metricsOpen,
                                       "serve /metrics without a user"));
    // listen is null for web, where the page is served even without --listen. On mqtt and modbus
    // an option of the page given without its address is refused by CLI11, as "--web-users
    // requires --web".
    if (listen != nullptr) {
        for (CLI::Option* option : options) {
            option->needs(listen);
        }
    }
}

// The result of ParseListen is not tested because the Listen() check has accepted the same text
// just before.
void ListenWeb(const std::string& text, CCliRequest& request) {
    request.web.asked = true;
    ParseListen(text, &request.web.server.address, &request.web.server.port);
    // libwebsockets takes an address, not a name, to listen on.
    if (request.web.server.address == "localhost") {
        // Loopback depends on this as well: it knows addresses and not names, so a page left on
        // "localhost" would be asked for a users file.
        request.web.server.address = "127.0.0.1";
    }
}

// Returns the option so that mqtt and modbus can make the page's other options depend on it. The
// name varies: --listen on web, --web on the other two.
CLI::Option* DeclareWebListen(CLI::App& command, CCliRequest& request, const char* name) {
    return command.add_option(name)
        ->description("serve the web page on ADDR:PORT (default " + DefaultWebListen() +
                      ", this machine only; another address needs the users option)")
        ->type_name("ADDR:PORT")
        ->check(Listen())
        ->each([&request](const std::string& t) { ListenWeb(t, request); });
}

void DeclareWeb(CLI::App& command, CCliRequest& request) {
    DeclareWebListen(command, request, "--listen");
    DeclareWebOptions(command, request, "", nullptr);
    Seconds(command, request, "stop after S seconds (default: until Ctrl+C or SIGTERM)");
}

void DeclareWebUser(CLI::App& command, CCliRequest& request) {
    command
        .add_option("ACTION", request.webUser.action,
                    "add (asks the password twice on a terminal, or reads one line from "
                    "standard input) or remove")
        ->required()
        ->check(Check([](const std::string& t) { return t == "add" || t == "remove"; },
                      "an action: give add or remove"));
    command.add_option("NAME", request.webUser.name, "the user's name")
        ->required()
        ->check(Check([](const std::string& t) { return CWebUsers::ValidName(t); },
                      "a user name of 1 to 64 letters, digits, '.', '_' or '-'"));
    command.add_option("--role", "admin (may switch, the default) or viewer (may look)")
        ->type_name("ROLE")
        ->check(Check(
            [](const std::string& t) {
                CWebUsers::ERole role;
                return CWebUsers::ReadRole(t, &role);
            },
            "a role: give admin or viewer"))
        ->each([&request](const std::string& t) { CWebUsers::ReadRole(t, &request.webUser.role); });
    // An option, yet required: leaving it out raises the same RequiredError as a missing operand,
    // and ParseCliRequest answers with the whole operand text of web-user.
    command.add_option("--users", request.webUser.usersFile, "the users file (made when missing)")
        ->type_name("FILE")
        ->required()
        ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
}

// Compares text: ::1 and what begins with "127." count as this machine. There is no case for
// localhost, since ListenWeb has already replaced it.
bool Loopback(const std::string& address) {
    return address == "::1" || address.rfind("127.", 0) == 0;
}

CFailure AgreeWeb(const CCliRequest& request) {
    if (!request.web.asked) {
        return {};
    }
    const CWebServer::CSettings& server = request.web.server;
    if (server.usersFile.empty() && !Loopback(server.address)) {
        return Usage("the page on " + server.address +
                     " would serve other machines without a login: give a users file "
                     "(--users; see web-user), or listen on 127.0.0.1");
    }
    return {};
}

void DeclareModbus(CLI::App& command, CCliRequest& request) {
    command.add_option("--listen")
        ->description("where to serve Modbus TCP (default " + DefaultListen() +
                      ", this machine only: Modbus has no authentication; 0.0.0.0:502 "
                      "serves the network)")
        ->type_name("ADDR:PORT")
        ->check(Listen())
        ->each([&request](const std::string& t) {
            // Records that the address was given rather than left at its default. ReadRtu needs
            // the difference to decide whether TCP is served beside an RTU line.
            request.modbus.tcpAsked = true;
            ParseListen(t, &request.modbus.gateway.host, &request.modbus.gateway.port);
        });
    DeclareGateway(command, request, false);
    // The inner call runs first, so --web exists before the options that need it. The prefix keeps
    // --web-read-only apart from the gateway's --read-only declared just above; CLI11 throws when
    // one command declares a name twice.
    DeclareWebOptions(command, request, "web-", DeclareWebListen(command, request, "--web"));
    Seconds(command, request, "stop after S seconds (default: until Ctrl+C or SIGTERM)");
}

// No --unit at all passes and leaves the default numbering. Once one is given there must be as
// many as ports, as the position decides which module gets which id. The command's name is used in
// the message alone.
CFailure AgreeUnits(const CCliRequest& request, const char* command) {
    if (!request.modbus.units.empty() && request.modbus.units.size() != request.ports.size()) {
        return Usage(std::string(command) +
                     " takes one --unit for each --port, in the same order (" +
                     std::to_string(request.modbus.units.size()) + " --unit for " +
                     std::to_string(request.ports.size()) + " --port)");
    }
    // Compares each id with those before it: for 1, 2, 1 the match comes at i = 2 and j = 0, and
    // the message names --unit 1.
    for (std::size_t i = 0; i < request.modbus.units.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (request.modbus.units[i] == request.modbus.units[j]) {
                return Usage("--unit " + std::to_string(request.modbus.units[i]) +
                             " given twice: each module needs its own unit id");
            }
        }
    }
    return {};
}

CFailure AgreeModbus(const CCliRequest& request) {
    if (CFailure failure = AgreeWeb(request); failure.Failed()) {
        return failure;
    }
    return AgreeUnits(request, "modbus");
}

// Binds to three parts of the request: mqtt for the bridge, modbus for a gateway served beside it,
// and web for a page. Rules between two options are stated with needs() and excludes(); those that
// involve the number of ports or a choice of two options wait for AgreeMqtt.
void DeclareMqtt(CLI::App& command, CCliRequest& request) {
    command.add_option("--broker")
        ->description("the MQTT broker (default " + DefaultBroker() + "; [IPv6]:PORT too)")
        ->type_name("HOST[:PORT]")
        ->check(Check(
            [](const std::string& t) {
                std::string host;
                int port = 0;
                return ParseBroker(t, &host, &port);
            },
            "a broker: give HOST or HOST:PORT"))
        ->each([&request](const std::string& t) {
            ParseBroker(t, &request.mqtt.bridge.host, &request.mqtt.bridge.port);
        });
    // The ids are matched to the ports by position, like the unit ids. TopicWord keeps '/' and the
    // wildcards '+' and '#' out, so that an id stays one topic level.
    command
        .add_option("--id", request.mqtt.ids,
                    "the module's id in the topics, once for each --port in its order "
                    "(default: its serial number)")
        ->type_name("ID")
        ->check(Check(&TopicWord, "an id: give letters, digits, _ and - only"));
    command
        .add_option("--bridge-id", request.mqtt.bridgeId,
                    "this bridge among others on the broker, in its status topic P/bridge/B/... "
                    "and its client id (default: the host name in lower case, other characters "
                    "as _)")
        ->type_name("B")
        ->check(Check(&TopicWord, "a bridge id: give letters, digits, _ and - only"));
    command
        .add_option("--prefix", request.mqtt.bridge.prefix,
                    "the first levels of every topic, one or more separated by / (default "
                    "nimla; e.g. site/hall2)")
        ->type_name("P")
        ->check(Check(&TopicPath,
                      "a topic prefix: give levels of letters, digits, _ and - separated by /"));
    CLI::Option* prefix =
        command
            .add_option("--discovery-prefix", request.mqtt.bridge.discoveryPrefix,
                        "where Home Assistant looks for discovery (default homeassistant)")
            ->type_name("D")
            ->check(Check(&TopicPath,
                          "a discovery prefix: give levels of letters, digits, _ "
                          "and - separated by /"));
    CLI::Option* style =
        command
            .add_option("--discovery",
                        "how the entities are announced, and moved to from the other style: "
                        "device, one config per module (Home Assistant 2024.12 and later), or "
                        "per-entity, one config per entity (2024.2 and later); by default each "
                        "module keeps the style found on the broker, else device")
            ->type_name("device|per-entity")
            ->check(Check([](const std::string& t) { return t == "device" || t == "per-entity"; },
                          "a discovery style: give device or per-entity"))
            ->each([&request](const std::string& t) {
                // The check has let just two words through, so whatever is not per-entity is
                // device.
                request.mqtt.bridge.discoveryStyle = t == "per-entity"
                                                         ? CBridgeMessages::EDiscovery::PerEntity
                                                         : CBridgeMessages::EDiscovery::Device;
            });
    // A flag that switches something off: being given stores false in bridge.discovery. It is
    // refused together with --discovery or --discovery-prefix, which would have no meaning beside
    // it.
    command.add_flag("--no-discovery")
        ->description("publish no Home Assistant discovery")
        ->excludes(prefix)
        ->excludes(style)
        ->each([&request](const std::string&) { request.mqtt.bridge.discovery = false; });
    CLI::Option* user =
        command
            .add_option("--user", request.mqtt.bridge.user,
                        "the user name at the broker; needs --password-file (default: none)")
            ->type_name("NAME")
            ->check(Check([](const std::string& t) { return !t.empty(); }, "a user name"));
    CLI::Option* password =
        command
            .add_option("--password-file", request.mqtt.passwordFile,
                        "the password is this file's first line; it is never taken from the "
                        "command line or the environment, and never printed")
            ->type_name("FILE")
            ->check(Check([](const std::string& t) { return !t.empty(); }, "a file name"));
    // Either of the two alone is refused, so a password file never stands without a user name, nor
    // a name without its file.
    user->needs(password);
    password->needs(user);
    // Without TLS in the build the check fails for any file name, and the second wording completes
    // the sentence: "'ca.pem' is not usable: this build ... has no TLS". The option stays
    // declared, so the user reads this and not that the option is unknown.
    command
        .add_option("--cafile", request.mqtt.bridge.caFile,
                    "speak TLS to the broker, checking its certificate and host name against "
                    "the CA certificates in FILE (default: no TLS)")
        ->type_name("FILE")
        ->check(Check(
            [](const std::string& t) { return !t.empty() && cli_platform::HasTls(); },
            cli_platform::HasTls() ? "a file name" : "usable: this build of nimla-cli has no TLS"));
    command.add_option("--modbus")
        ->description("serve the same modules as Modbus TCP units too, on ADDR:PORT (e.g. " +
                      DefaultListen() + "; see modbus)")
        ->type_name("ADDR:PORT")
        ->check(Listen())
        ->each([&request](const std::string& t) {
            // Two marks with different uses: modbusToo says that a gateway is wanted at all, which
            // AgreeMqtt tests, and tcpAsked says that it is to listen on TCP.
            request.mqtt.modbusToo = true;
            request.modbus.tcpAsked = true;
            ParseListen(t, &request.modbus.gateway.host, &request.modbus.gateway.port);
        });
    command.add_option("--modbus-rtu")
        ->description(
            "serve the same modules as Modbus RTU units too, on the serial line "
            "DEVICE[:BAUD[:PARITY[:STOP]]] (as modbus --rtu)")
        ->type_name("DEVICE[:BAUD[:PARITY[:STOP]]]")
        ->each([&request](const std::string& t) {
            // Leaves tcpAsked alone, so ReadRtu keeps TCP off unless --modbus is given too. The
            // text goes into the same field as --rtu and has no check here; ReadRtu refuses a line
            // it cannot read.
            request.mqtt.modbusToo = true;
            request.modbus.rtu = t;
        });
    DeclareGateway(command, request, true);
    DeclareWebOptions(command, request, "web-", DeclareWebListen(command, request, "--web"));
    command.add_flag("--restore-outputs", request.mqtt.bridge.restoreOutputs,
                     "when a module's port opens again, send it the relay states and duty last "
                     "commanded (without it they are published as unknown until commanded)");
    Seconds(command, request, "stop after S seconds (default: until Ctrl+C or SIGTERM)");
}

// A service name: letters, digits, _ and - (the service manager takes more, but a
// name that needs quoting in sc and in paths helps nobody).
bool ServiceName(const std::string& text) {
    return TopicWord(text);
}

// The command line after "--" is not declared as an operand: ParseCliRequest cuts it off before
// CLI11 sees the arguments and stores it in service.serverArguments.
void DeclareService(CLI::App& command, CCliRequest& request) {
    command
        .add_option("ACTION", request.service.action,
                    "install, remove, start, stop or status; after install, -- and the command "
                    "line the service runs, as nimla-cli takes it, with its --port (e.g. -- "
                    "--port COM5 mqtt --broker mqtt.lan)")
        ->required()
        ->check(Check(
            [](const std::string& t) {
                return t == "install" || t == "remove" || t == "start" || t == "stop" ||
                       t == "status";
            },
            "an action: give install, remove, start, stop or status"));
    CLI::Option* name =
        command
            .add_option("--name", request.service.name,
                        std::string("the service's name (default ") +
                            CCliRequest::kDefaultServiceName + ")")
            ->type_name("NAME")
            ->check(Check(&ServiceName, "a service name: give letters, digits, _ and - only"));
    // Excluded with --name because the two choose services in opposite ways, one by its name and
    // the other all at once.
    command
        .add_flag("--all", request.service.all,
                  "start, stop, remove or status of every service that this nimla-cli "
                  "installed, as the MSI does at an upgrade and at its removal; start "
                  "starts those started with Windows")
        ->excludes(name);
}

// install checks the command line it registers as a run of it would, so that a
// service that could not start is never registered.
CFailure AgreeService(const CCliRequest& request) {
    if (request.service.all && request.service.action == "install") {
        return Usage(
            "service install makes one service: --all is for start, stop, remove and status");
    }
    // For the other actions a command line after "--" is an error and is not dropped silently.
    // They are done here; what follows concerns install.
    if (request.service.action != "install") {
        if (!request.service.serverArguments.empty()) {
            return Usage("service " + request.service.action + " takes no command line");
        }
        return {};
    }
    if (request.service.serverArguments.empty()) {
        return Usage(
            "service install takes -- and the command line the service runs (e.g. -- --port COM5 "
            "mqtt --broker mqtt.lan)");
    }
    CCliRequest server;
    // Calls the parser that called this function, on the inner words, so the inner command's
    // ports, RTU line and agree function are checked as well. Each level has fewer words than the
    // one around it, so the recursion ends; an inner service command parses and is then refused by
    // the test of the command below. With devicePaths false, ports must be COM numbers, as the
    // service is a Windows one.
    if (const CFailure failure = ParseCliRequest(request.service.serverArguments, false, &server);
        failure.Failed()) {
        return Usage("the service's command line: " + failure.detail);
    }
    if (server.command != ECommand::Mqtt && server.command != ECommand::Modbus &&
        server.command != ECommand::Web) {
        return Usage(
            "the service's command line: a service runs mqtt, modbus or web, the commands "
            "that serve their modules until stopped");
    }
    if (!server.PortGiven()) {
        return Usage(
            "the service's command line: give its --port; a service has no window's port to "
            "use (the port the window remembers is the user's, not the machine's)");
    }
    // Its files as a run reads them: a file that is missing now fails the service's
    // every start.
    std::string password;
    // The list is built before the loop starts, so both files are read first; when both fail, the
    // password file is the one reported. A file that was not named contributes an empty CFailure,
    // which passes. The password ends in a local string and is not put into the request.
    for (const CFailure& failure :
         {server.mqtt.passwordFile.empty()
              ? CFailure()
              : bridge_files::ReadPassword(server.mqtt.passwordFile, &password),
          server.mqtt.bridge.caFile.empty()
              ? CFailure()
              : bridge_files::CheckCaFile(server.mqtt.bridge.caFile)}) {
        if (failure.Failed()) {
            return Usage("the service's command line: " + failure.detail);
        }
    }
    // The users file is read and also parsed, so one that exists but has a line CWebUsers does not
    // accept stops the install too. This covers web as well as --web, since the inner parse sets
    // asked for both.
    if (server.web.asked && !server.web.server.usersFile.empty()) {
        std::string text;
        CWebUsers users;
        CFailure failure = users_file::Read(server.web.server.usersFile, &text);
        if (!failure.Failed()) {
            failure = CWebUsers::Parse(text, server.web.server.usersFile, &users);
        }
        if (failure.Failed()) {
            return Usage("the service's command line: " + failure.detail);
        }
    }
    return {};
}

CFailure AgreeMqtt(const CCliRequest& request) {
    if (CFailure failure = AgreeWeb(request); failure.Failed()) {
        return failure;
    }
    // Without --id there is nothing to match. With it the counts must agree: two --port and one
    // --id are refused, as nothing would say which module is meant.
    if (!request.mqtt.ids.empty() && request.mqtt.ids.size() != request.ports.size()) {
        return Usage("mqtt takes one --id for each --port, in the same order (" +
                     std::to_string(request.mqtt.ids.size()) + " --id for " +
                     std::to_string(request.ports.size()) + " --port)");
    }
    // The name noted by DeclareGateway is the proof that an option of the gateway was given. The
    // message has the form of CLI11's own for needs(), "X requires Y".
    if (!request.mqtt.modbusToo && !request.modbus.firstOption.empty()) {
        return Usage(request.modbus.firstOption + " requires --modbus or --modbus-rtu");
    }
    return AgreeUnits(request, "mqtt");
}

// One row for each command, in the order in which help and completion show them. ParseCliRequest
// pairs rows with its subcommands and port lists by index, and UnknownCommand gives the earlier
// row precedence when two names are equally close. The agree function may be null and is tested
// before use. Further lines of a long synopsis begin with ten blanks, which puts them under the
// operands in CliUsage. --help and --version have no row.
const CCliCommand kCommands[] = {
    {ECommand::Info, "info", "[--seconds S]", "the module's identity (waits up to S s, 3)",
     &DeclareInfo, true, false, nullptr, &commands::Info},
    {ECommand::Watch, "watch", "[--frames N] [--seconds S] [--reconnect]",
     "readings, one line per frame", &DeclareWatch, true, false, nullptr, &commands::Monitor},
    {ECommand::Log, "log", "FILE [--append] [--frames N] [--seconds S] [--reconnect]",
     "readings as CSV; FILE - is standard output", &DeclareLog, true, false, nullptr,
     &commands::Monitor, "*.csv"},
    {ECommand::Relay, "relay", "N on|off", "switch relay N (1 to 4)", &DeclareRelay, true, false,
     nullptr, &commands::Send, "1 2 3 4 on off"},
    {ECommand::Pwm, "pwm", "P", "set the PWM duty to P percent (0 to 100)", &DeclarePwm, true,
     false, nullptr, &commands::Send},
    {ECommand::Ports, "ports", "", "the serial ports of this machine", &DeclareNothing, false,
     false, nullptr, &commands::Ports},
    {ECommand::Mqtt, "mqtt",
     "[--broker HOST[:PORT]] [--bridge-id B] [--id ID]... [--prefix P]\n"
     "          [--discovery device|per-entity] [--discovery-prefix D | --no-discovery]\n"
     "          [--user NAME --password-file FILE] [--cafile FILE] [--restore-outputs]\n"
     "          [--modbus ADDR:PORT | --modbus-rtu DEVICE[:BAUD[:PARITY[:STOP]]]\n"
     "           [--rtu DEVICE[:...]] [--rtu-over-tcp ADDR:PORT] [--unit N]...\n"
     "           [--read-only] [--max-clients N] [--verbose]]\n"
     "          [--web ADDR:PORT [--web-users FILE] [--web-cert FILE --web-key FILE]\n"
     "           [--web-read-only] [--web-metrics-open]] [--seconds S]",
     "the modules of every --port on an MQTT broker", &DeclareMqtt, true, true, &AgreeMqtt,
     &commands::Mqtt},
    {ECommand::Modbus, "modbus",
     "[--listen ADDR:PORT] [--rtu DEVICE[:BAUD[:PARITY[:STOP]]]]\n"
     "          [--rtu-over-tcp ADDR:PORT] [--unit N]... [--read-only]\n"
     "          [--max-clients N] [--verbose] [--web ADDR:PORT [--web-users FILE]\n"
     "           [--web-cert FILE --web-key FILE] [--web-read-only] [--web-metrics-open]]\n"
     "          [--seconds S]",
     "the modules of every --port as Modbus units (TCP, RTU, RTU over TCP)", &DeclareModbus, true,
     true, &AgreeModbus, &commands::Modbus},
    {ECommand::Plot, "plot", "LOG.csv [-o OUT.html] [--force]",
     "a page that draws a log, for any browser, offline", &DeclarePlot, false, false, nullptr,
     &commands::Plot, "*.csv"},
    {ECommand::Service, "service",
     "install [--name NAME] -- --port PORT mqtt|modbus|web ...\n"
     "          | remove|start|stop|status [--name NAME | --all]",
     "the bridge, the gateway or the page as a Windows service, started with Windows",
     &DeclareService, false, false, &AgreeService, &commands::Service,
     "install remove start stop status"},
    {ECommand::Web, "web",
     "[--listen ADDR:PORT] [--users FILE] [--cert FILE --key FILE]\n"
     "          [--read-only] [--metrics-open] [--seconds S]",
     "the modules of every --port live in a browser, with a login", &DeclareWeb, true, true,
     &AgreeWeb, &commands::Web},
    {ECommand::WebUser, "web-user", "add|remove NAME [--role admin|viewer] --users FILE",
     "a user of the web page's users file", &DeclareWebUser, false, false, nullptr,
     &commands::WebUser, "add remove"},
};

// A port as --port and --rtu take it: a COM number, or (devicePaths) a device path.
// False when text is neither.
bool ReadPort(const std::string& text, bool devicePaths, CPortTarget* port) {
    // A text that begins with '/' is taken as a path as it stands, without asking whether the
    // device exists. Without devicePaths it goes on to CComPort::Parse, whose 0 means that it is
    // no COM number.
    if (devicePaths && !text.empty() && text[0] == '/') {
        *port = CPortTarget::Device(text);
    } else if (const int number = CComPort::Parse(text); number != 0) {
        *port = CPortTarget::Com(number);
    } else {
        return false;
    }
    return true;
}

// --port's texts to ports.
CFailure ReadPorts(const std::vector<std::string>& texts, bool devicePaths, CCliRequest* request) {
    for (const std::string& text : texts) {
        CPortTarget port;
        if (!ReadPort(text, devicePaths, &port)) {
            return Usage("bad port '" + text + "': give a COM number 1 to 100 (5 or COM5)" +
                         (devicePaths ? " or a device path" : ""));
        }
        // Added first and compared afterwards, which is why the loop below stops one short of the
        // end: the last element is the new port itself. Labels are compared and not the texts
        // given, so 5 and COM5 count as the same port.
        request->ports.push_back(port);
        // One port twice would be two sessions fighting over one device, each taking
        // the other for another program.
        const std::string label = request->ports.back().Label();
        for (std::size_t i = 0; i + 1 < request->ports.size(); ++i) {
            if (request->ports[i].Label() == label) {
                return Usage(label + " is given twice");
            }
        }
    }
    return {};
}

// --rtu's DEVICE[:BAUD[:PARITY[:STOP]]]: the settings are the colon fields at its end
// that read as them, so that a device path with colons of its own
// (/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0) stays whole.
CFailure ReadRtu(bool devicePaths, CCliRequest* request) {
    CModbusGateway::CSettings& gateway = request->modbus.gateway;
    // TCP is what modbus serves when nothing else is named. Plain modbus gives true, --rtu COM7
    // alone gives false, and --listen with --rtu gives true. This runs for every command, so on
    // mqtt it is true even without a gateway; there modbusToo is the field to ask.
    gateway.tcp = request->modbus.tcpAsked || (request->modbus.rtu.empty() && gateway.rtuPort == 0);
    const std::string& text = request->modbus.rtu;
    if (text.empty()) {
        return {};
    }
    // Splits at every colon. There is at least one field, the whole text if it has no colon, and a
    // colon at the end gives an empty last field.
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const std::size_t colon = text.find(':', from);
        fields.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    // Asks for the look of a rate, not for one that is supported: COM7:12 counts as having a baud
    // rate and then gets the message that lists the rates. Six digits are enough for 115200 and
    // keep std::stoi below from overflowing.
    const auto isBaud = [](const std::string& t) {
        return !t.empty() && t.size() <= 6 &&
               t.find_first_not_of("0123456789") == std::string::npos;
    };
    const auto isParity = [](const std::string& t) {
        return t.size() == 1 && std::string("NEOneo").find(t[0]) != std::string::npos;
    };
    const auto isStop = [](const std::string& t) { return t == "1" || t == "2"; };
    std::size_t settings = 0;
    // Tries the longest tail first: baud, parity and stop, then baud and parity, then baud alone.
    // COM7:9600:N matches at k = 2. The path in the comment above has five fields; at k = 2 the
    // "1" would do as a rate but "1.0-port0" is no parity, and no other k fits, so settings stays
    // 0. The limit of size - 1 leaves the first field to the device in any case.
    for (std::size_t k = std::min<std::size_t>(3, fields.size() - 1); k > 0 && settings == 0; --k) {
        const std::size_t first = fields.size() - k;
        const bool reads = isBaud(fields[first]) && (k < 2 || isParity(fields[first + 1])) &&
                           (k < 3 || isStop(fields[first + 2]));
        settings = reads ? k : 0;
    }
    // Puts the colons back between the fields that are not settings, so a device path comes out
    // exactly as it was typed.
    std::string device = fields[0];
    for (std::size_t i = 1; i + settings < fields.size(); ++i) {
        device += ":" + fields[i];
    }
    const std::size_t first = fields.size() - settings;
    // Settings that were not given keep the values that rtuLine already has, since each step below
    // writes one field and runs only if that setting was found.
    CSerialPort::CLine& line = gateway.rtuLine;
    if (settings >= 1) {
        static const int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        line.baudRate = std::stoi(fields[first]);
        if (std::find(std::begin(kBauds), std::end(kBauds), line.baudRate) == std::end(kBauds)) {
            return Usage("bad --rtu '" + text +
                         "': the baud rate is 1200, 2400, 4800, 9600, 19200, 38400, 57600 or "
                         "115200");
        }
    }
    if (settings >= 2) {
        // Lower case is accepted by isParity and stored in upper case, so COM7:9600:e gives 'E'.
        line.parity =
            static_cast<char>(std::toupper(static_cast<unsigned char>(fields[first + 1][0])));
    }
    if (settings >= 3) {
        line.stopBits = fields[first + 2][0] - '0';
    }
    // A setting that does not read as one ends up in the device's name: COM7:9600:X matches no
    // tail, so the device is "COM7:9600:X", which is no COM number, and the user sees the expected
    // form.
    if (!ReadPort(device, devicePaths, &gateway.rtuDevice)) {
        return Usage("bad --rtu '" + text +
                     "': give DEVICE[:BAUD[:PARITY[:STOP]]], DEVICE a COM "
                     "number 1 to 100 (5 or COM5)" +
                     (devicePaths ? std::string(" or a device path") : std::string()) +
                     ", PARITY N, E or O, STOP 1 or 2");
    }
    // Needs request->ports complete, hence ReadPorts must run before this function. A match of the
    // label or of the device name is enough to refuse the line.
    for (const CPortTarget& port : request->ports) {
        if (port.Label() == gateway.rtuDevice.Label() ||
            port.DeviceName() == gateway.rtuDevice.DeviceName()) {
            return Usage("--rtu " + port.Label() +
                         " is a module's --port: the RTU line needs a serial port of its own");
        }
    }
    return {};
}

}  // namespace

// A view of the static table, valid for as long as the program runs; the caller owns nothing.
std::span<const CCliCommand> CCliCommand::All() {
    return kCommands;
}

// Null for Help and Version, which have no row, so a caller that may hold either has to test the
// result.
const CCliCommand* CCliCommand::Find(CCliRequest::ECommand id) {
    for (const CCliCommand& command : kCommands) {
        if (command.id == id) {
            return &command;
        }
    }
    return nullptr;
}

// --help and --version: the command alone, whatever else was given.
static CFailure Only(ECommand command, CCliRequest* out) {
    // Starts from a new request, so that nothing the options wrote during the parse reaches the
    // caller.
    CCliRequest request;
    request.command = command;
    *out = std::move(request);
    return {};
}

namespace {

// "unknown command 'mqt'; did you mean mqtt?": the command a slip of one or two
// letters away, where there is one.
std::string UnknownCommand(const std::string& word) {
    std::string said = "unknown command '" + word + "'";
    // Starting at 3 lets a name through when its distance is at most 2: "mqt" is 1 away from mqtt,
    // while "x" is at least 3 away from every three-letter name and gets no suggestion.
    std::size_t best = 3;
    const char* meant = nullptr;
    for (const CCliCommand& command : kCommands) {
        const std::string name = command.name;
        // Levenshtein distance, by rows.
        std::vector<std::size_t> row(name.size() + 1);
        for (std::size_t j = 0; j <= name.size(); ++j) {
            row[j] = j;
        }
        for (std::size_t i = 1; i <= word.size(); ++i) {
            // A single row is updated in place. diagonal keeps the value the previous row had one
            // column to the left, which is overwritten before it is needed; above saves the next
            // such value in turn. The min takes the cheapest of leaving out a letter, adding one,
            // or replacing one, the last being free when the letters are equal.
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= name.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == name[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        // The strict comparison keeps the first of equally close names: "plog" is 1 away from both
        // log and plot, and log stands earlier in the table.
        if (row[name.size()] < best) {
            best = row[name.size()];
            meant = command.name;
        }
    }
    return meant != nullptr ? said + "; did you mean " + meant + "?" : said;
}

}  // namespace

CFailure ParseCliRequest(const std::vector<std::string>& arguments, bool devicePaths,
                         CCliRequest* out) {
    // One request that the options of all commands are bound to. It is local, so on a usage
    // failure the caller's *out is left unchanged.
    CCliRequest request;
    // What follows "--" after service is the command line of the service to install:
    // it is checked as a command line of its own, not as options of service.
    std::vector<std::string> given = arguments;
    // The mark is looked for after the word service alone, and before CLI11 runs, because CLI11
    // gives "--" a meaning of its own and would treat what follows as operands of service.
    const auto service = std::find(given.begin(), given.end(), std::string("service"));
    const auto mark = std::find(service, given.end(), std::string("--"));
    const bool serverLine = service != given.end() && mark != given.end();
    if (serverLine) {
        // Copied before the erase below, which destroys these elements and makes mark invalid.
        request.service.serverArguments.assign(mark + 1, given.end());
        given.erase(mark, given.end());
    }
    CLI::App app;
    // Words that CLI11 cannot place are kept in remaining() instead of ending the parse, so that
    // the tests below can word the message and suggest a command.
    app.allow_extras();
    app.set_version_flag("--version");
    // --port belongs to the program, before or after the command: each subcommand
    // takes it too, into a list of its own.
    std::vector<std::string> portsBefore;
    // One value each: a word after it is the command, not a second port.
    app.add_option("--port", portsBefore)->allow_extra_args(false);
    // Sized once and not grown afterwards: each subcommand's --port holds a reference to its
    // element, and a reallocation would leave those references dangling.
    std::vector<std::vector<std::string>> portsAfter(std::size(kCommands));
    std::vector<CLI::App*> subcommands;
    // All commands are declared before the parse, since which one is meant is not known yet. The
    // index keeps kCommands, portsAfter and subcommands in step.
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        CLI::App* command = app.add_subcommand(kCommands[i].name);
        command->allow_extras();
        command->add_option("--port", portsAfter[i])->allow_extra_args(false);
        kCommands[i].declare(*command, request);
        subcommands.push_back(command);
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    const CCliCommand* chosen = nullptr;
    std::size_t index = 0;
    // The order of the handlers matters: the first three types derive from CLI::ParseError, and
    // C++ takes the first handler that fits, so with ParseError in front help and version would
    // come out as usage errors.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Only(ECommand::Help, out);
    } catch (const CLI::CallForVersion&) {
        return Only(ECommand::Version, out);
    } catch (const CLI::RequiredError&) {
        // Something required is missing from the command that was given, so its whole operand text
        // is shown: "relay" without a number and state gives "relay takes N on|off".
        for (std::size_t i = 0; i < subcommands.size(); ++i) {
            if (subcommands[i]->parsed()) {
                return Usage(std::string(kCommands[i].name) + " takes " + kCommands[i].operands);
            }
        }
        for (const std::string& word : app.remaining()) {
            if (!word.empty() && word[0] != '-') {
                return Usage(UnknownCommand(word));
            }
        }
        return Usage("no command given");
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }
    // When no command was given, index ends one past the last element. The test of chosen below
    // must therefore come before index is used again.
    for (index = 0; index < subcommands.size(); ++index) {
        if (subcommands[index]->parsed()) {
            chosen = &kCommands[index];
            break;
        }
    }
    const std::vector<std::string> before = app.remaining();
    // Options are looked for first: in "--frames 5 watch" the complaint is about --frames standing
    // before the command, where otherwise it would be called an unknown command. A single "-" does
    // not count as an option.
    for (const std::string& word : before) {
        if (word.size() > 1 && word[0] == '-') {
            return Usage("unknown option " + word + " before the command");
        }
    }
    if (chosen == nullptr) {
        return Usage(before.empty() ? "no command given" : UnknownCommand(before[0]));
    }
    // A command was found, but a word that is none stands before it, as in "foo watch".
    if (!before.empty()) {
        return Usage(UnknownCommand(before[0]));
    }
    // What the chosen command could not place. "info --frames 3" gives "info takes no option
    // --frames", and "pwm 50 60" gives "pwm takes P, not '60'".
    const std::vector<std::string> after = subcommands[index]->remaining();
    if (!after.empty()) {
        const std::string& word = after[0];
        if (word.size() > 1 && word[0] == '-') {
            return Usage(std::string(chosen->name) + " takes no option " + word);
        }
        return Usage(std::string(chosen->name) + " takes " +
                     (*chosen->operands == '\0' ? "no operands" : chosen->operands) + ", not '" +
                     word + "'");
    }
    // Ports before the command come first, then those after it: "--port COM5 mqtt --port COM6"
    // makes COM5 the first module. The --id and --unit lists are matched to this order.
    std::vector<std::string> portTexts = portsBefore;
    portTexts.insert(portTexts.end(), portsAfter[index].begin(), portsAfter[index].end());
    // Counts both places together, so "--port 5 info --port 6" is refused like two ports side by
    // side.
    if (portTexts.size() > 1 && !chosen->manyPorts) {
        return Usage("--port given twice");
    }
    if (const CFailure failure = ReadPorts(portTexts, devicePaths, &request); failure.Failed()) {
        return failure;
    }
    // Must follow ReadPorts, as it compares the RTU device with the module ports.
    if (const CFailure failure = ReadRtu(devicePaths, &request); failure.Failed()) {
        return failure;
    }
    // Catches a command line where "service" was the value of something else, as in "log service
    // -- x": the words after the mark were cut off above and would otherwise be lost without a
    // message.
    if (serverLine && chosen->id != ECommand::Service) {
        return Usage("-- belongs to service install");
    }
    // web serves its page without --listen, so asked is set here. It has to be done before agree
    // runs, since AgreeWeb passes a request without a page unchecked.
    if (chosen->id == ECommand::Web) {
        request.web.asked = true;
    }
    // Last of the checks, because it relies on the ports, the RTU line and asked being settled.
    if (chosen->agree != nullptr) {
        if (const CFailure failure = chosen->agree(request); failure.Failed()) {
            return failure;
        }
    }
    request.command = chosen->id;
    *out = request;
    return {};
}

namespace {

// Words filled into lines of at most `width` characters, each indented by `indent`;
// the first line's indent is already written by the caller.
std::string Filled(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        // column equals indent just when the line is still empty, so the first word of a line is
        // written whatever its length and a word longer than the line is not split. With an indent
        // of 28 and a width of 79, a line has room for 51 characters.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out;
}

// Each command's operands and options with what they do and their defaults, read from
// their declarations: the help and the manual page (made from the help) say what the
// parser takes.
std::string OptionList() {
    constexpr std::size_t kLeft = 28;
    std::string text;
    for (const CCliCommand& command : kCommands) {
        CLI::App app;
        // Nothing is parsed here: the options are declared on a throwaway app and read back, so
        // the request they are bound to stays unused. --port is absent from the list, as
        // ParseCliRequest adds it and not declare; CliUsage explains it in its own words.
        CCliRequest ignored;
        command.declare(app, ignored);
        std::string lines;
        bool operands = false;
        for (const CLI::Option* option : app.get_options()) {
            // CLI11 gives each app a help option by itself; listing it would repeat it under every
            // command.
            if (option == app.get_help_ptr()) {
                continue;
            }
            std::string left = "  ";
            if (option->nonpositional()) {
                // "-o,--output" as "-o, --output".
                for (const char c : option->get_name(false, true)) {
                    left += c;
                    if (c == ',') {
                        left += ' ';
                    }
                }
                if (!option->get_type_name().empty()) {
                    left += " " + option->get_type_name();
                }
            } else {
                left += option->get_name(true);
                operands = true;
            }
            // Leaves at least two blanks between the option and its description. "
            // --discovery-prefix D" has 22 characters and gets 6 blanks to reach column 28; "
            // --discovery device|per-entity" has 31, so its description starts on the next line in
            // the same column.
            left += left.size() + 2 > kLeft ? "\n" + std::string(kLeft, ' ')
                                            : std::string(kLeft - left.size(), ' ');
            lines += left + Filled(option->get_description(), kLeft, 79) + "\n";
        }
        if (!lines.empty()) {
            text += std::string(operands ? "\nOperands and options of " : "\nOptions of ") +
                    command.name + ":\n" + lines;
        }
    }
    return text;
}

}  // namespace

std::map<std::string, std::string> CliCompletionParts() {
    // Each option's value: files for a FILE, pages for an OUT.html, nothing to offer for
    // any other value (a number, a host, an id); a flag takes none.
    std::string files;
    std::string pages;
    std::string values;
    std::string choices;
    std::string commands;
    std::string cases;
    const auto add = [](std::string& list, const std::string& name) {
        // The blanks around list and name make this a search for whole words. Without them --web
        // would count as present once --web-users is, and would be missing from the completion.
        if ((" " + list + " ").find(" " + name + " ") == std::string::npos) {
            list += (list.empty() ? "" : " ") + name;
        }
    };
    for (const CCliCommand& command : kCommands) {
        CLI::App app;
        CCliRequest ignored;
        command.declare(app, ignored);
        std::string options;
        for (const CLI::Option* option : app.get_options()) {
            if (option == app.get_help_ptr() || !option->nonpositional()) {
                continue;
            }
            // CLI11 returns short and long names without their dashes, which are put back here. An
            // option with both, such as -o and --output, is offered under each.
            std::vector<std::string> names = option->get_snames();
            for (auto& name : names) {
                name = "-" + name;
            }
            for (const auto& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
            const std::string& type = option->get_type_name();
            for (const auto& name : names) {
                add(options, name);
                // The type name given in the declaration decides what is offered, so FILE,
                // OUT.html and a '|' between words are more than help text: changing one there
                // moves the option to another group. A flag has no type and joins the command's
                // options alone.
                if (type == "FILE") {
                    add(files, name);
                } else if (type == "OUT.html") {
                    add(pages, name);
                } else if (type.find('|') != std::string::npos) {
                    // A choice of words (device|per-entity): they are offered.
                    std::string words = type;
                    // For --discovery this turns device|per-entity into the word list "device
                    // per-entity" of a bash case branch.
                    std::replace(words.begin(), words.end(), '|', ' ');
                    choices += "        " + name + ") COMPREPLY=($(compgen -W \"" + words +
                               "\" -- \"$cur\")); return ;;\n";
                } else if (!type.empty()) {
                    add(values, name);
                }
            }
        }
        add(commands, command.name);
        cases += std::string("        ") + command.name + ") options=\"" + options + "\"";
        // Two forms: "*.csv" asks for files with that ending, where words + 2 skips the "*."
        // because _filedir takes the bare ending; anything else is a list of words to offer. Both
        // apply when the current word does not begin with a dash, so options are still completed.
        if (const char* words = command.operandCompletion) {
            cases += std::string(words).rfind("*.", 0) == 0
                         ? "\n            [[ $cur != -* ]] && { _filedir " +
                               std::string(words + 2) + "; return; }"
                         : "\n            [[ $cur != -* ]] && COMPREPLY=($(compgen -W \"" +
                               std::string(words) + "\" -- \"$cur\")) && return";
        }
        cases += " ;;\n";
    }
    const auto alternatives = [](std::string list) {
        // Turns "-o --output" into "-o | --output", the pattern of a bash case branch. The search
        // goes on 3 characters further, past the inserted " | ", whose own blanks would otherwise
        // be found and replaced without end.
        for (std::size_t at = list.find(' '); at != std::string::npos;
             at = list.find(' ', at + 3)) {
            list.replace(at, 1, " | ");
        }
        return list;
    };
    return {{"COMMANDS", commands},
            {"PAGE_OPTIONS", alternatives(pages)},
            {"FILE_OPTIONS", alternatives(files)},
            {"VALUE_OPTIONS", alternatives(values)},
            {"CHOICES", choices},
            {"CASES", cases}};
}

// Built from the constants of the settings, whose port ParseBroker also falls back on, so the help
// names the port that is really used.
std::string DefaultBroker() {
    return std::string(CMqttBridge::CSettings::kDefaultHost) + ":" +
           std::to_string(CMqttBridge::CSettings::kDefaultPort);
}

std::string DefaultWebListen() {
    // The port is read from freshly made settings; the address is written out here and does not
    // follow them.
    return "127.0.0.1:" + std::to_string(CWebServer::CSettings().port);
}

std::string DefaultListen() {
    return std::string(CModbusGateway::CSettings::kDefaultHost) + ":" +
           std::to_string(CModbusGateway::CSettings::kDefaultPort);
}

std::string CliUsage() {
    std::string usage =
        "Usage: nimla-cli [--port PORT] COMMAND [OPTIONS]\n"
        "Works a Lu-Sen I/O module on a serial port from the command line.\n"
        "\n";
    for (const CCliCommand& command : kCommands) {
        std::string line = "  " + std::string(command.name);
        // A name as long as the column still gets a blank after it.
        line.resize(std::max<std::size_t>(10, line.size() + 1), ' ');
        line += command.operands;
        // The summary beside a short synopsis, below a long one.
        if (line.size() > 38) {
            line += "\n" + std::string(39, ' ');
        } else {
            line.resize(39, ' ');
        }
        usage += line + command.summary + "\n";
    }
    return usage +
           "  --help, --version\n"
           "\n"
           "PORT is a COM number, 5 or COM5; on Linux also a device path (/dev/ttyUSB0).\n"
           "Without --port, the port the Nimla window remembers is used; mqtt and\n"
           "modbus take --port once for each module they serve.\n"
           "watch and log stop after N frames, after S seconds, or at Ctrl+C; with\n"
           "--reconnect they wait for a device that went away to come back.\n"
           "Exit status: 0 done, 1 the work failed, 2 a usage error.\n" +
           OptionList();
}
