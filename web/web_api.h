#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "web/web_sessions.h"
#include "web/web_users.h"

class CWebModule;

// The web page's HTTP side, apart from any network: a request (its method, path, body,
// the headers that matter and the peer's address) in, the response out. It serves the
// page and its assets, the API, the login and /metrics, and takes a write from the
// page to the module's session. libwebsockets carries it (web_server.h); a test or a
// fuzzer calls it alike.
//
//   GET  /                           the page
//   GET  /assets/<name>              its scripts and styles
//   GET  /api/session                who is logged in, and whether they may switch
//   POST /api/login                  {"user":"...","password":"..."}: the session cookie
//   POST /api/logout                 ends the session
//   GET  /api/modules                every module's card (CWebModule::Json)
//   GET  /api/modules/<id>           one
//   GET  /api/modules/<id>/history   its last ten minutes, for the chart
//   PUT  /api/modules/<id>/relay/<n> ON or OFF
//   PUT  /api/modules/<id>/pwm       0 to 100
//   GET  /metrics                    the Prometheus text format
//   GET  /api/stream                 the WebSocket (web_server.h; MayStream says who)
//
// Errors are {"error":"..."} with 400 a bad value, 401 not logged in, 403 not allowed
// (a viewer's write, --read-only, another site's page), 404 an unknown module or path,
// 405 a wrong method, 409 a module offline, 413 a body over kMaxBody, 429 a login too
// soon after failures. No refused request reaches a module.
//
// Who may: without users (no --users), nobody logs in and the page is for this machine
// alone: a request whose Host is not a loopback name is refused, so that another
// site's page cannot reach it through a name that points here. With users, every API
// request needs a session (the cookie) or the user's name and password (HTTP Basic,
// for scripts and Prometheus); a write needs the admin role; a write on the cookie
// comes from the page's own origin (the Origin header is this Host).
//
// Used from one thread.
class CWebApi {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxBody = 1024;
    static constexpr const char* kCookie = "nimla_session";

    struct CSettings {
        bool readOnly = false;     // --read-only: no writes for anybody
        bool metricsOpen = false;  // --metrics-open: /metrics without a user
        bool secure = false;       // served over TLS: the cookie is Secure
    };
    struct CRequest {
        std::string method;  // GET, PUT, POST, ...
        std::string path;    // as requested, a query after '?' ignored
        std::string body;
        bool bodyTooLarge = false;  // the server stopped reading it past kMaxBody
        std::string cookie;         // the Cookie header
        std::string origin;         // the Origin header; empty when none
        std::string host;           // the Host header (HTTP/2: :authority)
        std::string authorization;  // the Authorization header
        std::string address;        // the peer's address
    };
    // A password to check. The check takes as long as the hash's iterations (a
    // quarter of a second), too long for the thread that serves every module: Answer
    // hands it out, the caller checks it elsewhere (CWebUsers::Check, which may run on
    // any thread) and asks again with what it found.
    struct CCheck {
        std::string name;
        std::string password;
    };
    struct CChecked {
        const CWebUsers::CUser* user = nullptr;  // null: no user has that name and password
    };
    struct CResponse {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // besides the type
        bool awaiting = false;  // no response yet: check this first
        CCheck check;
    };

    // users: null without --users (loopback only, nobody logs in). The modules, the
    // users and programMetrics (the lines of the program's own metrics: the broker's,
    // the gateway's; may be empty) must outlive it.
    CWebApi(CSettings settings, std::vector<CWebModule*> modules, const CWebUsers* users,
            std::function<std::string()> programMetrics = {});

    // The response to request. checked: null the first time; with the answer to the
    // check that response asked for (awaiting), when it is asked again.
    CResponse Answer(const CRequest& request, Clock::time_point now, const CChecked* checked);
    // The same, checking a password on this thread when one is to be checked.
    CResponse Handle(const CRequest& request, Clock::time_point now);
    // Whether request may open the stream: a GET of /api/stream from the page's origin
    // by somebody who may look. On false, *refusal is the response to give.
    bool MayStream(const CRequest& request, Clock::time_point now, CResponse* refusal);

    // Whether the login a stream was opened with still holds: true without users, and
    // for a stream opened with HTTP Basic (whose password is not asked again).
    bool SessionOpen(const CRequest& request, Clock::time_point now);

    // One metric of the program's own in the Prometheus text format, as /metrics writes
    // its own: its HELP and TYPE lines and its value.
    static std::string Metric(const char* name, const char* type, const char* help, double value);

    // The Content-Security-Policy of every response: nothing from outside the program.
    static const char* SecurityPolicy();

private:
    struct CWho {
        bool known = false;  // logged in, by the cookie or Basic; or no users at all
        bool cookie = false;
        std::string user;
        CWebUsers::ERole role = CWebUsers::ERole::Viewer;
        bool awaiting = false;  // Basic credentials to check first: check
        CCheck check;
    };
    // checked: the answer to the check of the request's Basic credentials, when it was
    // asked for; null lets only a session or remembered credentials in.
    CWho Who(const CRequest& request, Clock::time_point now, const CChecked* checked);
    static CResponse Awaiting(const CCheck& check);
    static CWho Known(bool cookie, const std::string& user, CWebUsers::ERole role);
    bool SameOrigin(const CRequest& request) const;
    bool HostAllowed(const CRequest& request) const;
    CResponse Login(const CRequest& request, Clock::time_point now, const CChecked* checked);
    CResponse Logout(const CRequest& request);
    CResponse Session(const CWho& who) const;
    CResponse Modules(const std::vector<std::string>& parts, const CRequest& request,
                      const CWho& who);
    CResponse Write(CWebModule& module, const std::vector<std::string>& parts,
                    const CRequest& request, const CWho& who);
    CResponse Metrics() const;
    CWebModule* Module(const std::string& id) const;

    CSettings settings;
    std::vector<CWebModule*> modules;
    const CWebUsers* users;
    std::function<std::string()> programMetrics;
    CWebSessions sessions;
    // Basic credentials that matched, by their SHA-256, for a few minutes: a scraper
    // that sends them every 15 s pays the slow hash once in a while, not every time.
    struct CKnownBasic {
        std::string user;
        CWebUsers::ERole role;
        Clock::time_point until;
    };
    std::map<std::string, CKnownBasic> knownBasic;
};
