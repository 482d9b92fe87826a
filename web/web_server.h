#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/module_front_end.h"
#include "protocol/failure.h"
#include "web/web_api.h"
#include "web/web_module.h"
#include "web/web_users.h"

class CModuleHost;
struct lws;
struct lws_context;

// nimla-cli web: the live page of a host's modules, its API and /metrics, on
// libwebsockets (HTTP/1.1, HTTP/2 under TLS, WebSocket), as one more front-end on the
// host: its sockets are in the host's one wait (libwebsockets' external poll), and it
// is served at the host's turns. Every frame a module's session closes goes to every
// page's stream at that turn. What a request means is web_api's.
//
// A password (a login, HTTP Basic) is checked on a thread of its own, at most
// kChecks at once (more are answered 503): its hash takes a quarter of a second, which
// the modules' frames do not wait for. While one runs, the host turns every 10 ms to
// see whether it is done.
//
// Call order: construct (after the host's sessions exist); Start; CModuleHost::Add;
// the host's Run. Destruction waits for the checks that still run.
class CWebServer : public IModuleFrontEnd {
public:
    struct CSettings {
        std::string address = "127.0.0.1";  // what --listen gives, ADDR:PORT
        int port = 8480;
        std::string usersFile;  // empty: nobody logs in, loopback addresses only
        std::string certFile;   // both or neither: HTTPS and WSS, TLS 1.2 or later
        std::string keyFile;
        CWebApi::CSettings api;
    };
    // A page's stream holds at most this many messages not yet sent; one that falls
    // further behind is closed, and reconnects (and reloads) by itself.
    static constexpr std::size_t kStreamBacklog = 4096;
    static constexpr int kChecks = 4;

    // say puts one line on the console; programMetrics the program's own lines of
    // /metrics (may be empty). Both must outlive it.
    CWebServer(CSettings settings, CModuleHost& host, std::function<void(const std::string&)> say,
               std::function<std::string()> programMetrics = {});
    ~CWebServer() override;
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Reads the users file and listens. A failure saying why (the file's, the
    // address's, the certificate's); Refused for a users file that is not private.
    CFailure Start();
    // "http://127.0.0.1:8480/"
    std::string Url() const;

    // IModuleFrontEnd
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const override;
    double DueInS() const override;
    void Serve(const CPortWait::CReady& woken) override;
    void OnStop() override;

    // libwebsockets' callback, for all of its protocols.
    int Callback(lws* wsi, int reason, void* user, void* in, std::size_t length);

private:
    struct CExchange;
    struct CStream;
    struct CPendingCheck;
    struct CPollFd {
        int events = 0;
        std::uint64_t opening = 0;
        std::uint64_t selection = 0;
    };

    void Push(const std::string& message);
    CWebApi::CRequest Request(lws* wsi, const std::string& method, const std::string& path) const;
    int Respond(lws* wsi, CExchange& exchange);
    // The requests whose password check is done, answered.
    void FinishChecks();
    int WriteResponse(lws* wsi, CExchange& exchange);

    CSettings settings;
    CModuleHost& host;
    std::function<void(const std::string&)> say;
    std::function<std::string()> programMetrics;
    std::vector<std::unique_ptr<CWebModule>> modules;
    std::unique_ptr<CWebUsers> users;
    std::unique_ptr<CWebApi> api;
    lws_context* context = nullptr;
    std::map<int, CPollFd> fds;
    std::uint64_t openings = 0;
    mutable int dueMs = 0;
    std::vector<CStream*> streams;
    std::vector<std::pair<lws*, CExchange*>> awaiting;  // a check runs for each
    std::mutex checksMutex;
    std::condition_variable checksEnded;
    int checksRunning = 0;  // under checksMutex
};
