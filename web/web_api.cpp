/*
 * Turns one request into one response, without touching the network. Answer tests the Host and the
 * body's size, then goes by the path's parts: the page and its assets need no login, login and
 * logout have their own rules, and the rest of the API asks Who. Answer checks no password itself:
 * Who or Login hands it out in an awaiting response, and the caller repeats the same request with
 * the result. A write passes from Modules to Write and reaches the module's session last, after
 * the refusals. sessions and knownBasic carry logins from one request to the next.
 */
#include "web/web_api.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "protocol/module_output.h"
#include "protocol/reading_field.h"
#include "web/web_assets.h"
#include "web/web_module.h"

namespace {

using json = nlohmann::json;
using CResponse = CWebApi::CResponse;

// Counted from the password check and not renewed by use: a scraper that comes every 15 s has its
// password hashed about once in 20 requests.
constexpr auto kBasicKept = std::chrono::minutes(5);

// JSON of what may hold a request's bytes: a byte that is no UTF-8 is replaced, never
// thrown at.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The words may quote a piece of the request's path, so they go through Dump, which escapes quotes
// and replaces bytes that are no UTF-8.
CResponse Error(int status, const std::string& words) {
    CResponse response;
    response.status = status;
    response.body = Dump(json({{"error", words}}));
    return response;
}

CResponse Json(std::string body, int status = 200) {
    CResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Copies the bytes, so the response owns its body like any other.
CResponse Asset(std::string_view bytes, const char* type) {
    CResponse response;
    response.contentType = type;
    response.body = std::string(bytes);
    return response;
}

// The path's parts between '/', the query left out: "/api/modules/com5" gives
// {"api", "modules", "com5"}. An empty part ("//") stays, and matches nothing.
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    const std::string bare = path.substr(0, path.find('?'));
    // Starts behind the leading '/'. For "/" the loop still runs once and adds an empty part,
    // which is dropped below, so "/" gives no parts at all. Nothing is percent-decoded: the parts
    // are compared as they were sent.
    std::size_t from = 1;
    while (from <= bare.size()) {
        const std::size_t end = std::min(bare.find('/', from), bare.size());
        parts.push_back(bare.substr(from, end - from));
        from = end + 1;
    }
    if (!parts.empty() && parts.back().empty()) {
        parts.pop_back();  // "/api/modules/" as "/api/modules"
    }
    return parts;
}

CResponse Method(const char* allowed) {
    CResponse response = Error(405, std::string("use ") + allowed);
    response.headers.emplace_back("Allow", allowed);
    return response;
}

// The value of the named cookie, or empty when the header has none. Looking for b in "a=1; b=2",
// the first round ends at 3, the second starts at 4, skips the space to 5, matches "b=" and
// returns "2". Comparing the name together with its '=' keeps a longer name with the same
// beginning from matching.
std::string Cookie(const std::string& header, const std::string& name) {
    std::size_t from = 0;
    while (from < header.size()) {
        std::size_t end = header.find(';', from);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::size_t start = header.find_first_not_of(' ', from);
        if (start != std::string::npos && start < end &&
            header.compare(start, name.size() + 1, name + "=") == 0) {
            return header.substr(start + name.size() + 1, end - start - name.size() - 1);
        }
        from = end + 1;
    }
    return {};
}

// The host of a Host header, without its port: "[::1]:8480" gives "::1".
std::string HostName(const std::string& host) {
    // An IPv6 address has colons of its own, so the brackets mark its end, not the first colon.
    // Without a closing bracket the text is returned whole and equals no name that HostAllowed
    // knows.
    if (!host.empty() && host[0] == '[') {
        const std::size_t end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    return host.substr(0, host.find(':'));
}

// The digest's raw bytes, not hex: they serve as a map key and are not meant to be printed.
std::string Sha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A Prometheus label value: backslash, quote and line feed escaped.
std::string Label(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

CWebApi::CWebApi(CSettings s, std::vector<CWebModule*> m, const CWebUsers* u,
                 std::function<std::string()> program)
    : settings(s), modules(std::move(m)), users(u), programMetrics(std::move(program)) {}

const char* CWebApi::SecurityPolicy() {
    // Since default-src is 'none', each kind of content the page loads needs a directive here.
    // 'self' does not cover inline scripts or styles, so the page has to keep them in its assets.
    return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
           "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

// Compares the id exactly as it stands in the path. The pointer still belongs to the caller that
// built the list; null means no such module, which Modules answers with 404.
CWebModule* CWebApi::Module(const std::string& id) const {
    for (CWebModule* module : modules) {
        if (module->Id() == id) {
            return module;
        }
    }
    return nullptr;
}

bool CWebApi::HostAllowed(const CRequest& request) const {
    // With users it is the login that guards the API, so the page may be reached under any host
    // name.
    if (users != nullptr) {
        return true;
    }
    const std::string name = HostName(request.host);
    return name == "localhost" || name == "::1" || name.rfind("127.", 0) == 0;
}

bool CWebApi::SameOrigin(const CRequest& request) const {
    const std::string scheme = settings.secure ? "https://" : "http://";
    return !request.host.empty() && request.origin == scheme + request.host;
}

CWebApi::CWho CWebApi::Known(bool cookie, const std::string& user, CWebUsers::ERole role) {
    CWho who;
    who.known = true;
    who.cookie = cookie;
    who.user = user;
    who.role = role;
    return who;
}

CResponse CWebApi::Awaiting(const CCheck& check) {
    CResponse response;
    // Status 0 is no HTTP status: this response is a message to the caller and must not be sent to
    // the client.
    response.status = 0;
    response.awaiting = true;
    response.check = check;
    return response;
}

// Tries the cheap proofs before the dear one: no users at all, the session cookie, remembered
// Basic credentials, and last a password check. The result is known, awaiting or neither; neither
// is a plain refusal, with the reason left out.
CWebApi::CWho CWebApi::Who(const CRequest& request, Clock::time_point now,
                           const CChecked* checked) {
    CWho who;
    if (users == nullptr) {
        // Without users everybody HostAllowed lets through counts as an admin. cookie stays false
        // and the name empty, so Session reports the user as null.
        who.known = true;
        who.role = CWebUsers::ERole::Admin;
        return who;
    }
    if (const CWebSessions::CSession* session =
            sessions.Find(Cookie(request.cookie, kCookie), now)) {
        who = Known(true, session->user, session->role);
        return who;
    }
    if (request.authorization.rfind("Basic ", 0) != 0) {
        return who;
    }
    // The whole header is hashed, so the map holds a digest and not the password.
    const std::string key = Sha256(request.authorization);
    // Looked up before the bar on failed logins, so remembered credentials still work while their
    // address is barred. If the user is gone or has another role, the entry is passed over and the
    // password is checked anew.
    if (const auto known = knownBasic.find(key);
        known != knownBasic.end() && known->second.until > now) {
        // Still a user of the file, with the same role: the file may have changed.
        if (const CWebUsers::CUser* user = users->Find(known->second.user);
            user != nullptr && user->role == known->second.role) {
            return Known(false, user->name, user->role);
        }
    }
    int waitS = 0;
    // No check is handed out for a barred address, which also spares the slow hash. The wait is
    // not reported here; Login does that with its 429.
    if (sessions.Barred(request.address, now, &waitS)) {
        return who;
    }
    const std::string encoded = request.authorization.substr(6);
    // Base64 turns 4 characters into 3 bytes, so a buffer as long as the input is large enough.
    std::string decoded(encoded.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                       reinterpret_cast<const unsigned char*>(encoded.data()),
                                       static_cast<int>(encoded.size()));
    if (length <= 0) {
        return who;
    }
    decoded.resize(static_cast<std::size_t>(length));
    // EVP_DecodeBlock counts the padding as zero bytes: 8 characters ending in "==" give length 6
    // for 4 real bytes. The zeros have to go, or they would become part of the password.
    decoded.erase(decoded.find_last_not_of('\0') + 1);
    // Split at the first colon, so a password may contain more of them: "ann:a:b" is the user ann
    // with the password "a:b".
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        sessions.Failed(request.address, now);
        return who;
    }
    // First pass: the credentials go back to the caller. On the second pass all the steps above
    // run again, so a bar set in the meantime still counts.
    if (checked == nullptr) {
        who.awaiting = true;
        who.check = {decoded.substr(0, colon), decoded.substr(colon + 1)};
        return who;
    }
    // Taken as the verdict on this very header: the caller must pass checked only with the request
    // that asked for it.
    const CWebUsers::CUser* user = checked->user;
    if (user == nullptr) {
        sessions.Failed(request.address, now);
        return who;
    }
    // Replaces an entry that has run out or whose role has changed.
    knownBasic[key] = {user->name, user->role, now + kBasicKept};
    return Known(false, user->name, user->role);
}

// Two passes are enough, since with checked set neither Who nor Login asks again. users cannot be
// null here: without users nothing gives an awaiting response.
CResponse CWebApi::Handle(const CRequest& request, Clock::time_point now) {
    CResponse response = Answer(request, now, nullptr);
    if (response.awaiting) {
        const CChecked checked{users->Check(response.check.name, response.check.password)};
        response = Answer(request, now, &checked);
    }
    return response;
}

// Keeps nothing about a request between its two passes: the second one starts from the top, with
// checked as the only difference. The caller must therefore keep the request unchanged until the
// check is done.
CResponse CWebApi::Answer(const CRequest& request, Clock::time_point now, const CChecked* checked) {
    if (!HostAllowed(request)) {
        return Error(403,
                     "this page is served to this machine alone (give --users to serve "
                     "others)");
    }
    // The flag covers a body the server stopped reading, the size one that arrived whole: 1024
    // bytes pass, 1025 do not. The message states the limit in words, so it has to be changed
    // along with kMaxBody.
    if (request.bodyTooLarge || request.body.size() > kMaxBody) {
        return Error(413, "a request's body is at most 1 KiB");
    }
    const std::vector<std::string> parts = Parts(request.path);
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (parts.empty() || (parts.size() == 1 && parts[0] == "index.html")) {
        if (!get) {
            return Method("GET");
        }
        return Asset(web_assets::PageHtml(), "text/html; charset=utf-8");
    }
    if (parts[0] == "assets" && parts.size() == 2) {
        if (!get) {
            return Method("GET");
        }
        // Names are looked up in this fixed table and not on disk, so a path cannot reach any
        // other file. A new asset needs a row with its getter and its type.
        static const std::map<std::string, std::pair<std::string_view (*)(), const char*>> assets =
            {
                {"page.js", {web_assets::PageScript, "text/javascript; charset=utf-8"}},
                {"page.css", {web_assets::PageStyle, "text/css; charset=utf-8"}},
                {"uPlot.js", {web_assets::UplotScript, "text/javascript; charset=utf-8"}},
                {"uPlot.css", {web_assets::UplotStyle, "text/css; charset=utf-8"}},
                {"uPlot.LICENSE.txt", {web_assets::UplotLicense, "text/plain; charset=utf-8"}},
            };
        const auto found = assets.find(parts[1]);
        if (found == assets.end()) {
            return Error(404, "no such file");
        }
        CResponse response = Asset(found->second.first(), found->second.second);
        // A browser may store the file but must ask again before using it, so the page does not
        // run with a script left from another build.
        response.headers.emplace_back("Cache-Control", "no-cache");
        return response;
    }
    if (parts[0] == "metrics" && parts.size() == 1) {
        if (!get) {
            return Method("GET");
        }
        if (!settings.metricsOpen) {
            const CWho who = Who(request, now, checked);
            if (who.awaiting) {
                return Awaiting(who.check);
            }
            if (!who.known) {
                return Error(401,
                             "give a user's name and password (HTTP Basic), or --metrics-open");
            }
        }
        return Metrics();
    }
    // Also turns away a bare "/api", so parts[1] exists from here on.
    if (parts[0] != "api" || parts.size() < 2) {
        return Error(404, "no such page");
    }
    // Login and logout come before Who, so an Authorization header sent along with them starts no
    // password check.
    if (parts[1] == "login" && parts.size() == 2) {
        return request.method == "POST" ? Login(request, now, checked) : Method("POST");
    }
    if (parts[1] == "logout" && parts.size() == 2) {
        return request.method == "POST" ? Logout(request) : Method("POST");
    }
    const CWho who = Who(request, now, checked);
    if (who.awaiting) {
        return Awaiting(who.check);
    }
    if (parts[1] == "session" && parts.size() == 2) {
        if (!get) {
            return Method("GET");
        }
        return who.known ? Session(who) : Error(401, "log in");
    }
    if (parts[1] == "modules") {
        if (!who.known) {
            return Error(401, "log in");
        }
        return Modules(parts, request, who);
    }
    if (parts[1] == "stream" && parts.size() == 2) {
        return Error(400, "the stream is a WebSocket");
    }
    return Error(404, "no such page");
}

CResponse CWebApi::Session(const CWho& who) const {
    // Tells the page whether to offer its switches. It grants nothing: Write tests both conditions
    // again.
    const bool mayWrite = !settings.readOnly && who.role == CWebUsers::ERole::Admin;
    json session = {{"login", users != nullptr},
                    {"user", who.user.empty() ? json(nullptr) : json(who.user)},
                    {"role", CWebUsers::Word(who.role)},
                    {"may_write", mayWrite},
                    {"read_only", settings.readOnly}};
    // The readings table, so that the page names, units and draws them as it says.
    json fields = json::array();
    for (const CReadingField& field : CReadingField::All()) {
        // Indexed by the number of field.kind, so the words must stand in the order of its
        // enumerators, and a new kind needs its word here.
        static const char* const kinds[] = {"clock", "temperature", "analog", "counter", "input"};
        fields.push_back({{"name", field.name},
                          {"group", field.group},
                          {"kind", kinds[static_cast<int>(field.kind)]},
                          {"unit", field.Unit()},
                          {"decimals", field.Fractional() ? 3 : 0}});
    }
    session["fields"] = fields;
    return Json(session.dump());
}

CResponse CWebApi::Login(const CRequest& request, Clock::time_point now, const CChecked* checked) {
    if (users == nullptr) {
        return Error(404, "nobody logs in here: the page has no users");
    }
    // Without this, another site's page could log a browser in under a name of its own choosing.
    if (!SameOrigin(request)) {
        return Error(403, "a login comes from this page");
    }
    int waitS = 0;
    // Comes before the body is read and the password handed out, so a barred address costs no
    // hash. It stays barred even for the right password.
    if (sessions.Barred(request.address, now, &waitS)) {
        CResponse response =
            Error(429, "too many failed logins; try again in " + std::to_string(waitS) + " s");
        response.headers.emplace_back("Retry-After", std::to_string(waitS));
        return response;
    }
    // With exceptions turned off, text that is no JSON gives a discarded value, which is no object
    // and so ends in the 400 below.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
        return Error(400, "give {\"user\":\"...\",\"password\":\"...\"}");
    }
    // The second pass parses the same body again and gets past this point with the verdict.
    if (checked == nullptr) {
        return Awaiting({body["user"].get<std::string>(), body["password"].get<std::string>()});
    }
    const CWebUsers::CUser* user = checked->user;
    if (user == nullptr) {
        sessions.Failed(request.address, now);
        return Error(401, "wrong name or password");
    }
    sessions.Succeeded(request.address);
    const std::string token = sessions.Open(*user, now);
    if (token.empty()) {
        return Error(500, "could not make a session");
    }
    // Answers with the same JSON as GET /api/session, so the page needs no second request to learn
    // its role.
    CResponse response = Session(Known(true, user->name, user->role));
    // HttpOnly hides the token from scripts, and SameSite=Strict keeps browsers from sending it
    // with requests other sites start. Max-Age is taken from the session's own lifetime, so cookie
    // and session are given the same span.
    response.headers.emplace_back(
        "Set-Cookie", std::string(kCookie) + "=" + token +
                          "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                          std::to_string(std::chrono::seconds(CWebSessions::kLifetime).count()) +
                          (settings.secure ? "; Secure" : ""));
    return response;
}

CResponse CWebApi::Logout(const CRequest& request) {
    if (users != nullptr && !SameOrigin(request)) {
        return Error(403, "a logout comes from this page");
    }
    // Needs no valid session: a cookie that is missing or has run out still gets the normal
    // answer, and the page ends up logged out.
    sessions.Close(Cookie(request.cookie, kCookie));
    CResponse response =
        Json("{\"login\":" + std::string(users != nullptr ? "true" : "false") + ",\"user\":null}");
    // A browser drops a cookie when one of the same name and path arrives with Max-Age=0, so the
    // path must stay the same as in Login.
    response.headers.emplace_back("Set-Cookie", std::string(kCookie) +
                                                    "=; Path=/; HttpOnly; SameSite=Strict; "
                                                    "Max-Age=0" +
                                                    (settings.secure ? "; Secure" : ""));
    return response;
}

CResponse CWebApi::Modules(const std::vector<std::string>& parts, const CRequest& request,
                           const CWho& who) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (parts.size() == 2) {
        if (!get) {
            return Method("GET");
        }
        // Each module gives finished JSON, so the array is joined as text and not parsed again; no
        // modules give "[]".
        std::string body = "[";
        for (std::size_t i = 0; i < modules.size(); ++i) {
            body += (i == 0 ? "" : ",") + modules[i]->Json();
        }
        return Json(body + "]");
    }
    CWebModule* module = Module(parts[2]);
    if (module == nullptr) {
        return Error(404, "no module " + Dump(json(parts[2])));
    }
    if (parts.size() == 3) {
        return get ? Json(module->Json()) : Method("GET");
    }
    if (parts.size() == 4 && parts[3] == "history") {
        return get ? Json(module->HistoryJson()) : Method("GET");
    }
    // The part counts matter to Write, which reads parts[4] for a relay: "/relay" without a number
    // ends here with 404.
    const bool relay = parts.size() == 5 && parts[3] == "relay";
    const bool pwm = parts.size() == 4 && parts[3] == "pwm";
    if (!relay && !pwm) {
        return Error(404, "no such page");
    }
    if (request.method != "PUT") {
        return Method("PUT");
    }
    return Write(*module, parts, request, who);
}

// The refusals run from the address to the value: unknown relay 404, read-only or viewer 403,
// foreign origin 403, bad value 400, module offline 409. Command comes last, so a request refused
// before it has changed nothing.
CResponse CWebApi::Write(CWebModule& module, const std::vector<std::string>& parts,
                         const CRequest& request, const CWho& who) {
    const CModuleOutput* output = &CModuleOutput::Pwm();
    if (parts[3] == "relay") {
        int number = 0;
        // The number must fill the whole path part and lie within the range, which leaves "0" or
        // "3x" without an output.
        output = CModuleOutput::ReadWhole(parts[4], 1, CModuleOutput::kRelayCount, &number)
                     ? CModuleOutput::Relay(number)
                     : nullptr;
        if (output == nullptr) {
            return Error(404, "relays are 1 to " + std::to_string(CModuleOutput::kRelayCount));
        }
    }
    if (settings.readOnly) {
        return Error(403, "the page is read-only");
    }
    if (who.role != CWebUsers::ERole::Admin) {
        return Error(403, "a viewer may not switch");
    }
    // A cookie comes with every request a browser makes, whichever page asks it to:
    // only the page's own may write on it, and a browser names the page (Origin). A
    // script without a browser (curl, with Basic or on this machine) names none.
    if ((!request.origin.empty() || who.cookie) && !SameOrigin(request)) {
        return Error(403, "a write comes from this page");
    }
    std::string text = request.body;
    // Clients that send a line of text add its end: "ON\r\n" is read as "ON". Spaces in front are
    // left and go to Read as they are.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    int value = 0;
    if (!output->Read(text, &value)) {
        return Error(400, output->kind == CModuleOutput::EKind::Relay
                              ? "a relay takes ON or OFF"
                              : "the PWM takes a whole number from 0 to 100");
    }
    // The order counts: Command is not called unless the module is online.
    if (module.Availability() != CWebModule::EAvailability::Online ||
        !module.Session().Command(*output, value)) {
        return Error(409, "the module is " + std::string(CWebModule::Word(module.Availability())));
    }
    json accepted = {{"id", module.Id()}, {"output", output->name}};
    if (output->kind == CModuleOutput::EKind::Relay) {
        accepted["value"] = output->Text(value);
    } else {
        accepted["value"] = value;
    }
    // 202 and not 200: the session has taken the command, but the answer does not wait for the
    // module to act on it.
    return Json(accepted.dump(), 202);
}

namespace {

// Whole values are written without decimals, others with three: 12 gives "12" and 0.25 gives
// "0.250". %.0f also keeps large counters out of exponent form.
std::string Number(double value) {
    char number[64];
    std::snprintf(number, sizeof number, value == std::floor(value) ? "%.0f" : "%.3f", value);
    return number;
}

}  // namespace

std::string CWebApi::Metric(const char* name, const char* type, const char* help, double value) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
           name + " " + Number(value) + "\n";
}

CResponse CWebApi::Metrics() const {
    struct CFamily {
        const char* name;
        const char* type;
        const char* help;
        double (*value)(CWebModule& module);
    };
    // One row for each metric; the loop below does the rest. The lambdas capture nothing, which is
    // what lets them convert to plain function pointers.
    static const CFamily families[] = {
        {"nimla_module_frames_total", "counter", "Whole frames received from the module.",
         [](CWebModule& m) { return static_cast<double>(m.Counters().frames); }},
        {"nimla_module_frame_age_seconds", "gauge",
         "Seconds since the latest frame (since the port opened, before one).",
         [](CWebModule& m) { return m.Session().FrameAgeS(); }},
        {"nimla_module_online", "gauge", "1 while frames come, else 0.",
         [](CWebModule& m) {
             return m.Availability() == CWebModule::EAvailability::Online ? 1.0 : 0.0;
         }},
        {"nimla_module_commands_written_total", "counter", "Commands written to the module.",
         [](CWebModule& m) { return static_cast<double>(m.Counters().written); }},
        {"nimla_module_commands_merged_total", "counter",
         "Commands replaced, unsent, by a later one while the line was busy.",
         [](CWebModule& m) { return static_cast<double>(m.Counters().merged); }},
        {"nimla_module_port_reopens_total", "counter", "Times the port was opened again.",
         [](CWebModule& m) { return static_cast<double>(m.Counters().reopens); }},
    };
    std::string text;
    for (const CFamily& family : families) {
        text += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " +
                family.name + " " + family.type + "\n";
        // Modules form the inner loop because the text format wants the samples of one metric
        // together, under a single HELP and TYPE.
        for (CWebModule* module : modules) {
            text += std::string(family.name) + "{module=\"" + Label(module->Id()) + "\",port=\"" +
                    Label(module->Session().Port().Label()) + "\"} " +
                    Number(family.value(*module)) + "\n";
        }
    }
    if (programMetrics) {
        // Appended as it is, so the text must already be in the same format and end with a line
        // feed, as Metric writes it.
        text += programMetrics();
    }
    CResponse response;
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = std::move(text);
    return response;
}

// Makes the tests in the order host, origin, user, and writes *refusal only when it returns false.
// Basic credentials that are not remembered come back from Who as awaiting and not known, so they
// get the 401 until another request has had them checked.
bool CWebApi::MayStream(const CRequest& request, Clock::time_point now, CResponse* refusal) {
    if (!HostAllowed(request)) {
        *refusal = Error(403, "this page is served to this machine alone");
        return false;
    }
    // A browser sends its page's origin with every WebSocket: another site's page is
    // refused, whatever cookie comes along.
    if (!request.origin.empty() && !SameOrigin(request)) {
        *refusal = Error(403, "the stream is for this page");
        return false;
    }
    // No password is checked here: a stream comes from a page that logged in (its
    // cookie), or with Basic credentials already checked.
    if (!Who(request, now, nullptr).known) {
        *refusal = Error(401, "log in");
        return false;
    }
    return true;
}

bool CWebApi::SessionOpen(const CRequest& request, Clock::time_point now) {
    const std::string token = Cookie(request.cookie, kCookie);
    // No cookie among a stream's headers means it was opened with Basic or without users, and it
    // stays open. With a cookie, the session must still be found, so a logout or the end of its
    // lifetime turns this false.
    return users == nullptr || token.empty() || sessions.Find(token, now) != nullptr;
}
