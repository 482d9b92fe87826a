/*
 * Runs the page's HTTP server and its websocket streams with libwebsockets, inside a wait loop
 * that the caller owns. The library reports its sockets through Callback, which keeps them in fds;
 * AddSockets hands them to the wait, DueInS bounds it, and Serve gives the woken ones back to the
 * library, in that order on each turn. A request becomes a CExchange, is answered by api, and is
 * written when its socket can take it. Module messages go through Push into the queues of the open
 * streams. Only password checks run on other threads, and FinishChecks collects their results.
 */
#include "web/web_server.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "control/module_host.h"
#include "web/users_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where libwebsockets' own errors go: it has one logger for the whole process.
std::function<void(const std::string&)>* libraryLog = nullptr;

// The library ends its lines with a newline; it is cut off because say takes a line of text, as
// the message in Start shows.
void LibraryLog(int, const char* line) {
    if (libraryLog != nullptr && *libraryLog) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        (*libraryLog)("web: " + text);
    }
}

// The library takes a plain function, so the server is found through the context's user pointer,
// which Start sets to this.
int CallbackOf(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length) {
    auto* server = static_cast<CWebServer*>(lws_context_user(lws_get_context(wsi)));
    return server->Callback(wsi, static_cast<int>(reason), user, in, length);
}

// An absent header and an empty one both give an empty string. The copy needs room for a closing
// NUL: a header of 5 characters gets a buffer of 6, and the resize then cuts the text back to the
// 5 copied. A failed copy returns a negative count and also ends up empty.
std::string Header(lws* wsi, lws_token_indexes token) {
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = lws_hdr_copy(wsi, text.data(), length + 1, token);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

// Each connection's place in libwebsockets' per-session memory, which it zeroes.
struct CSessionData {
    // Holds a CExchange while the connection speaks HTTP and a CStream once it is a websocket.
    // Nothing here records which, so each callback casts by the kind of event it handles.
    void* object;
};

// The order is that of the method numbers lws_http_get_uri_and_method returns, which index this
// table; reordering it would misname requests.
const char* const kMethods[] = {"GET",   "POST",   "OPTIONS", "PUT",
                                "PATCH", "DELETE", "CONNECT", "HEAD"};

}  // namespace

// A password check on its thread: done is set once user holds its answer.
struct CWebServer::CPendingCheck {
    // Stored with release and loaded with acquire, so that whoever sees true also sees the user
    // written before it.
    std::atomic<bool> done{false};
    const CWebUsers::CUser* user = nullptr;
};

// One HTTP request and its response, while it is read and written.
struct CWebServer::CExchange {
    CWebApi::CRequest request;
    CWebApi::CResponse response;
    bool ready = false;                    // the response is made
    std::shared_ptr<CPendingCheck> check;  // while its password is checked
    bool headersSent = false;
    // Bytes of the body already handed to the library; the next chunk starts here.
    std::size_t sent = 0;
};

// One page's stream.
struct CWebServer::CStream {
    lws* wsi = nullptr;
    CWebApi::CRequest request;  // as it was opened: its session must stay open
    std::deque<std::string> queue;
    // Marks the stream for closing. The close itself happens in its next writeable callback, and
    // the stream is freed when the library reports it closed.
    bool closing = false;
};

CWebServer::CWebServer(CSettings s, CModuleHost& h, std::function<void(const std::string&)> sayLine,
                       std::function<std::string()> program)
    : settings(std::move(s)), host(h), say(std::move(sayLine)), programMetrics(std::move(program)) {
    for (std::size_t i = 0; i < host.Count(); ++i) {
        // The host and the API keep hold of the module itself, so each is allocated on its own:
        // its address stays the same when the vector grows.
        modules.push_back(std::make_unique<CWebModule>(host.Session(i)));
        modules.back()->OnPush([this](const std::string& message) { Push(message); });
        host.Listen(i, *modules.back());
    }
}

CWebServer::~CWebServer() {
    {
        // A check reads the users: it ends before they go.
        std::unique_lock<std::mutex> lock(checksMutex);
        checksEnded.wait(lock, [this] { return checksRunning == 0; });
    }
    if (context != nullptr) {
        // Destroying the context closes the remaining connections, which calls back into Callback.
        // It is done in the body, while fds, streams and the other members still exist.
        lws_context_destroy(context);
    }
    // Another server may have put its own logger here since; only this one's is taken away.
    if (libraryLog == &say) {
        libraryLog = nullptr;
    }
}

std::string CWebServer::Url() const {
    const bool v6 = settings.address.find(':') != std::string::npos;
    return std::string(settings.certFile.empty() ? "http://" : "https://") + (v6 ? "[" : "") +
           settings.address + (v6 ? "]" : "") + ":" + std::to_string(settings.port) + "/";
}

// Everything that can be refused with a clear reason is checked first: the users file, then the
// certificate and key. The context comes last, because its failure says little about the cause.
// AddSockets and Serve do nothing while there is no context.
CFailure CWebServer::Start() {
    if (!settings.usersFile.empty()) {
        std::string text;
        if (CFailure failure = users_file::Read(settings.usersFile, &text); failure.Failed()) {
            return failure;
        }
        users = std::make_unique<CWebUsers>();
        if (CFailure failure = CWebUsers::Parse(text, settings.usersFile, users.get());
            failure.Failed()) {
            return failure;
        }
        if (users->Empty()) {
            return {CFailure::EKind::Invalid,
                    "the users file " + settings.usersFile +
                        " has no user yet: add one with nimla-cli web-user add NAME --users " +
                        settings.usersFile};
        }
    }
    // Opened only to learn whether they can be read, so that the failure names the file and the
    // system's reason.
    for (const std::string* file : {&settings.certFile, &settings.keyFile}) {
        if (file->empty()) {
            continue;
        }
        FILE* opened = std::fopen(file->c_str(), "rb");
        if (opened == nullptr) {
            return CFailure::FromErrno(errno, "cannot read " + *file + ": ");
        }
        std::fclose(opened);
    }
    std::vector<CWebModule*> shown;
    for (const auto& module : modules) {
        shown.push_back(module.get());
    }
    CWebApi::CSettings apiSettings = settings.api;
    apiSettings.secure = !settings.certFile.empty();
    // Without a users file, users is null here and the API is given a null pointer.
    api = std::make_unique<CWebApi>(apiSettings, shown, users.get(), programMetrics);

    libraryLog = &say;
    lws_set_log_level(LLL_ERR, LibraryLog);
    // Static because the library goes on using the table after Start returns. The first entry is
    // the one that serves plain HTTP, "nimla" is the websocket protocol, and the null entry ends
    // the list.
    static const lws_protocols protocols[] = {
        {"http", CallbackOf, sizeof(CSessionData), 0, 0, nullptr, 0},
        {"nimla", CallbackOf, sizeof(CSessionData), 4096, 0, nullptr, 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, 0},
    };
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = settings.port;
    info.iface = settings.address == "0.0.0.0" ? nullptr : settings.address.c_str();
    info.protocols = protocols;
    info.user = this;
    info.max_http_header_data = 4096;
    if (!settings.certFile.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = settings.certFile.c_str();
        info.ssl_private_key_filepath = settings.keyFile.c_str();
        // TLS 1.2 or later only.
        info.ssl_options_set = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    }
    context = lws_create_context(&info);
    if (context == nullptr) {
        return {CFailure::EKind::Io,
                "cannot serve the page on " + settings.address + ":" +
                    std::to_string(settings.port) +
                    (settings.certFile.empty()
                         ? " (is the port in use, or the address not this machine's?)"
                         : " (is the port in use, or the certificate or key not one TLS takes?)")};
    }
    say("serving the page on " + Url());
    return {};
}

void CWebServer::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    if (context == nullptr) {
        return;
    }
    // Before the sockets are given: a timer it runs here may ask to write.
    dueMs = lws_service_adjust_timeout(context, 1000, 0);
    // Writing is waited for only where the library asked for it; a socket is nearly always
    // writable, so waiting for it regardless would wake the loop at once.
    for (const auto& [fd, poll] : fds) {
        sockets->push_back({fd, poll.opening, (poll.events & LWS_POLLOUT) != 0, poll.selection});
    }
}

// Uses the time that AddSockets worked out, so it is called after it. A dueMs of 250 gives 0.25 s,
// and 0 gives 0.001 s. While a password check is awaited the wait is at most 0.01 s, because the
// checking thread does not wake the loop when it finishes.
double CWebServer::DueInS() const {
    // 0 also means a timer due within the millisecond: waiting 0 would only spin.
    const double due = std::max(dueMs, 1) / 1000.0;
    return awaiting.empty() ? due : std::min(due, 0.01);
}

void CWebServer::Serve(const CPortWait::CReady& woken) {
    if (context == nullptr) {
        return;
    }
    // A copy is walked because servicing a socket can add, change or remove entries of fds through
    // Callback.
    const std::map<int, CPollFd> now = fds;
    for (const auto& [fd, poll] : now) {
        short revents = 0;
        if (woken.Readable(fd)) {
            revents = static_cast<short>(revents | LWS_POLLIN);
        }
        if (woken.Writable(fd) && (poll.events & LWS_POLLOUT) != 0) {
            revents = static_cast<short>(revents | LWS_POLLOUT);
        }
        // One serviced before may have closed it.
        const auto still = fds.find(fd);
        // The number alone does not identify a socket. If descriptor 7 is closed and given to a
        // new connection during this loop, its opening differs from the copy's, and the old
        // socket's readiness is not applied to the new one.
        if (revents == 0 || still == fds.end() || still->second.opening != poll.opening) {
            continue;
        }
        lws_pollfd pfd;
        pfd.fd = static_cast<lws_sockfd_type>(fd);
        pfd.events = static_cast<short>(still->second.events);
        pfd.revents = revents;
        lws_service_fd(context, &pfd);
    }
    // What it holds already read (TLS records) is handled now, not at the next wake.
    if (lws_service_adjust_timeout(context, 1, 0) == 0) {
        // A negative timeout services what is pending without waiting for sockets.
        lws_service_tsi(context, -1, 0);
    }
    FinishChecks();
}

// Second half of an answer begun in Respond: the request goes to api again, this time with the
// result of the check. It runs on the loop's thread, because the library's calls, such as asking
// for a write, are not to be made from the checking thread.
void CWebServer::FinishChecks() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < awaiting.size();) {
        // Copied out of the vector, since the erase below would leave a reference pointing at
        // another entry. After the erase, i already stands at the next one and is not advanced.
        auto [wsi, exchange] = awaiting[i];
        if (!exchange->check->done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        awaiting.erase(awaiting.begin() + static_cast<std::ptrdiff_t>(i));
        const CWebApi::CChecked checked{exchange->check->user};
        exchange->check.reset();
        exchange->response = api->Answer(exchange->request, now, &checked);
        // A second check for one request is not asked for; were it, it is refused.
        if (exchange->response.awaiting) {
            exchange->response = api->Answer(exchange->request, now, nullptr);
            exchange->response.status = 500;
        }
        exchange->ready = true;
        lws_callback_on_writable(wsi);
    }
}

void CWebServer::OnStop() {
    for (CStream* stream : streams) {
        stream->closing = true;
    }
}

// Only queues the message; the library is asked for a writeable callback, which sends it. The
// login behind each stream is looked at again for every message.
void CWebServer::Push(const std::string& message) {
    const auto now = Clock::now();
    for (CStream* stream : streams) {
        if (stream->closing) {
            continue;
        }
        // A page whose login ended, or that fell too far behind, is closed: it logs in
        // again, or reconnects and loads the whole state anew.
        if (!api->SessionOpen(stream->request, now) || stream->queue.size() >= kStreamBacklog) {
            // Only marked here: removing the stream now would change streams while it is being
            // walked. The length is tested before adding, so a queue never holds more than
            // kStreamBacklog messages.
            stream->closing = true;
        } else {
            stream->queue.push_back(message);
        }
        lws_callback_on_writable(stream->wsi);
    }
}

CWebApi::CRequest CWebServer::Request(lws* wsi, const std::string& method,
                                      const std::string& path) const {
    CWebApi::CRequest request;
    request.method = method;
    request.path = path;
    request.cookie = Header(wsi, WSI_TOKEN_HTTP_COOKIE);
    request.origin = Header(wsi, WSI_TOKEN_ORIGIN);
    request.host = Header(wsi, WSI_TOKEN_HOST);
    // HTTP/2 sends the host as the :authority pseudo-header instead of Host.
    if (request.host.empty()) {
        request.host = Header(wsi, WSI_TOKEN_HTTP_COLON_AUTHORITY);
    }
    request.authorization = Header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
    // 64 bytes hold the longest IPv6 text with its closing NUL.
    char address[64] = {};
    lws_get_peer_simple(wsi, address, sizeof address);
    request.address = address;
    return request;
}

// Makes the response or starts the password check it depends on. The write is not done here: ready
// is set and a writeable callback asked for, and until ready is set that callback does nothing.
// When a check is started, both are left to FinishChecks.
int CWebServer::Respond(lws* wsi, CExchange& exchange) {
    exchange.response = api->Answer(exchange.request, Clock::now(), nullptr);
    if (exchange.response.awaiting) {
        {
            std::lock_guard<std::mutex> lock(checksMutex);
            // Bounds the threads that check passwords at the same time; past the limit the client
            // is told to try again after a second instead of being queued.
            if (checksRunning >= kChecks) {
                exchange.response = {};
                exchange.response.status = 503;
                exchange.response.body = "{\"error\":\"busy checking passwords; try again\"}";
                exchange.response.headers.emplace_back("Retry-After", "1");
                exchange.ready = true;
                lws_callback_on_writable(wsi);
                return 0;
            }
            // Counted before the thread starts, so that the destructor cannot see zero while a
            // check is about to begin.
            ++checksRunning;
        }
        auto check = std::make_shared<CPendingCheck>();
        exchange.check = check;
        awaiting.emplace_back(wsi, &exchange);
        // The thread gets copies of the name and password and shares only the CPendingCheck, so it
        // never touches the exchange or the library. Up to kChecks of these threads call
        // users->Check at the same time, so the users must not be changed while the server runs.
        std::thread([this, check, name = exchange.response.check.name,
                     password = exchange.response.check.password] {
            check->user = users->Check(name, password);
            check->done.store(true, std::memory_order_release);
            // The notification is given with the mutex held: the destructor, waiting on
            // checksEnded, cannot go on and destroy it until this thread has let go of the lock.
            std::lock_guard<std::mutex> lock(checksMutex);
            --checksRunning;
            checksEnded.notify_all();
        }).detach();
        return 0;
    }
    exchange.ready = true;
    lws_callback_on_writable(wsi);
    return 0;
}

// Called once per writeable callback, and each call makes one write: first the headers, then the
// body in chunks. A body of 40000 bytes goes out as 16384, 16384 and 7232, the last marked final.
// Any result other than 0 makes the caller close the connection.
int CWebServer::WriteResponse(lws* wsi, CExchange& exchange) {
    const CWebApi::CResponse& response = exchange.response;
    constexpr std::size_t kChunk = 16384;
    // The library writes its own framing into the LWS_PRE bytes before the data, so they must
    // belong to the buffer. The headers are built in the same space and have to fit in it too.
    std::vector<unsigned char> buffer(LWS_PRE + std::max<std::size_t>(kChunk, 4096));
    unsigned char* start = buffer.data() + LWS_PRE;
    if (!exchange.headersSent) {
        unsigned char* p = start;
        unsigned char* end = buffer.data() + buffer.size() - 1;
        if (lws_add_http_common_headers(wsi, static_cast<unsigned int>(response.status),
                                        response.contentType.c_str(), response.body.size(), &p,
                                        end) != 0) {
            return 1;
        }
        std::vector<std::pair<std::string, std::string>> headers = {
            {"content-security-policy:", CWebApi::SecurityPolicy()},
            {"x-content-type-options:", "nosniff"},
            {"referrer-policy:", "no-referrer"},
            {"x-frame-options:", "DENY"},
        };
        // A test of the beginning only, so a content type followed by a charset matches as well.
        if (response.contentType.rfind("application/json", 0) == 0) {
            headers.emplace_back("cache-control:", "no-store");
        }
        for (const auto& [name, value] : response.headers) {
            // HTTP/2 requires header names in lower case, and the library expects the colon as
            // part of the name.
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            headers.emplace_back(lower + ":", value);
        }
        for (const auto& [name, value] : headers) {
            if (lws_add_http_header_by_name(wsi,
                                            reinterpret_cast<const unsigned char*>(name.c_str()),
                                            reinterpret_cast<const unsigned char*>(value.c_str()),
                                            static_cast<int>(value.size()), &p, end) != 0) {
                return 1;
            }
        }
        if (lws_finalize_write_http_header(wsi, start, &p, end) != 0) {
            return 1;
        }
        exchange.headersSent = true;
        // A HEAD response still states the length of the body it leaves out. Completing the
        // transaction returns nonzero when the connection is to be closed rather than kept for
        // another request.
        if (exchange.request.method == "HEAD" || response.body.empty()) {
            return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
        }
        lws_callback_on_writable(wsi);
        return 0;
    }
    const std::size_t size = std::min(kChunk, response.body.size() - exchange.sent);
    std::memcpy(start, response.body.data() + exchange.sent, size);
    exchange.sent += size;
    const bool last = exchange.sent >= response.body.size();
    // The final flag tells the library that the body ends here; without it an HTTP/2 stream would
    // stay open.
    if (lws_write(wsi, start, size, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
        static_cast<int>(size)) {
        return 1;
    }
    if (last) {
        return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
    }
    lws_callback_on_writable(wsi);
    return 0;
}

// The library's events arrive here for sockets, HTTP requests and streams alike. user is the
// connection's CSessionData and may be null for events that belong to no session, so data is used
// only in the cases that have one. A nonzero return from a connection's event generally has the
// library drop it.
int CWebServer::Callback(lws* wsi, int reasonNumber, void* user, void* in, std::size_t length) {
    const auto reason = static_cast<lws_callback_reasons>(reasonNumber);
    auto* data = static_cast<CSessionData*>(user);
    switch (reason) {
        case LWS_CALLBACK_ADD_POLL_FD: {
            const auto* args = static_cast<const lws_pollargs*>(in);
            // openings only grows, so each socket gets a number no earlier one had, even when the
            // system reuses the descriptor. selection starts at 0 and counts the later changes of
            // events.
            fds[static_cast<int>(args->fd)] = {args->events, ++openings, 0};
            return 0;
        }
        case LWS_CALLBACK_DEL_POLL_FD:
            fds.erase(static_cast<int>(static_cast<const lws_pollargs*>(in)->fd));
            return 0;
        case LWS_CALLBACK_CHANGE_MODE_POLL_FD: {
            const auto* args = static_cast<const lws_pollargs*>(in);
            const auto found = fds.find(static_cast<int>(args->fd));
            if (found != fds.end()) {
                found->second.events = args->events;
                ++found->second.selection;
            }
            return 0;
        }
        case LWS_CALLBACK_HTTP: {
            char* uri = nullptr;
            int uriLength = 0;
            const int method = lws_http_get_uri_and_method(wsi, &uri, &uriLength);
            std::string name;
            if (method >= 0 && method < static_cast<int>(std::size(kMethods))) {
                name = kMethods[method];
            } else {
                // An HTTP/2 request gives a number outside the table, and its method is in the
                // :method pseudo-header.
                name = Header(wsi, WSI_TOKEN_HTTP_COLON_METHOD);
            }
            // A connection kept alive brings its next request here again.
            delete static_cast<CExchange*>(data->object);
            auto* exchange = new CExchange;
            data->object = exchange;
            exchange->request = Request(
                wsi, name,
                uri != nullptr ? std::string(uri, static_cast<std::size_t>(uriLength)) : "/");
            const std::string contentLength = Header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
            if (!contentLength.empty()) {
                // Past the limit nothing is read: the answer is 413 as it stands.
                const bool digits =
                    contentLength.size() <= 9 &&
                    contentLength.find_first_not_of("0123456789") == std::string::npos;
                // At most nine digits are let through, so stoul cannot overflow even where
                // unsigned long has 32 bits. "12a" is not all digits and is treated as too large
                // without being converted.
                const unsigned long size = digits ? std::stoul(contentLength) : 0;
                if (!digits || size > CWebApi::kMaxBody) {
                    exchange->request.bodyTooLarge = true;
                    return Respond(wsi, *exchange);
                }
                if (size > 0) {
                    return 0;  // the body comes (LWS_CALLBACK_HTTP_BODY)
                }
            }
            return Respond(wsi, *exchange);
        }
        case LWS_CALLBACK_HTTP_BODY: {
            auto* exchange = static_cast<CExchange*>(data->object);
            if (exchange != nullptr) {
                // The body comes in pieces, so the total is tested before each is added.
                // bodyTooLarge is never cleared again, and Respond passes it on with the request.
                if (exchange->request.body.size() + length > CWebApi::kMaxBody) {
                    exchange->request.bodyTooLarge = true;
                } else {
                    exchange->request.body.append(static_cast<const char*>(in), length);
                }
            }
            return 0;
        }
        case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
            auto* exchange = static_cast<CExchange*>(data->object);
            return exchange != nullptr ? Respond(wsi, *exchange) : -1;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE: {
            auto* exchange = static_cast<CExchange*>(data->object);
            // The library may call this before there is an answer, for instance during a password
            // check; the callback asked for once ready is set does the writing.
            if (exchange == nullptr || !exchange->ready) {
                return 0;
            }
            return WriteResponse(wsi, *exchange) != 0 ? -1 : 0;
        }
        case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        case LWS_CALLBACK_CLOSED_HTTP:
            // The HTTP side's memory, also when the connection becomes a stream.
            if (data != nullptr) {
                delete static_cast<CExchange*>(data->object);
                // Cleared because both events can come for one connection, and the second delete
                // must then find null. The same memory later holds the stream if the connection is
                // upgraded.
                data->object = nullptr;
            }
            return 0;
        // Decides on a websocket upgrade before it is accepted: nonzero refuses it. The query is
        // left out of the comparison, so "/api/stream?x=1" counts as "/api/stream".
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
            CWebApi::CRequest request = Request(wsi, "GET", Header(wsi, WSI_TOKEN_GET_URI));
            CWebApi::CResponse refusal;
            if (request.path.substr(0, request.path.find('?')) != "/api/stream" ||
                !api->MayStream(request, Clock::now(), &refusal)) {
                return 1;
            }
            return 0;
        }
        case LWS_CALLBACK_ESTABLISHED: {
            auto* stream = new CStream;
            stream->wsi = wsi;
            // Kept for the stream's whole life, since Push hands it to SessionOpen with every
            // message. The queue starts empty: a stream carries what happens from now on, not the
            // present state.
            stream->request = Request(wsi, "GET", "/api/stream");
            data->object = stream;
            streams.push_back(stream);
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            auto* stream = static_cast<CStream*>(data->object);
            // Returning -1 has the library close the connection; LWS_CALLBACK_CLOSED then frees
            // the stream.
            if (stream == nullptr || stream->closing) {
                return -1;
            }
            if (stream->queue.empty()) {
                return 0;
            }
            const std::string& message = stream->queue.front();
            std::vector<unsigned char> buffer(LWS_PRE + message.size());
            std::memcpy(buffer.data() + LWS_PRE, message.data(), message.size());
            if (lws_write(wsi, buffer.data() + LWS_PRE, message.size(), LWS_WRITE_TEXT) <
                static_cast<int>(message.size())) {
                return -1;
            }
            // Removed only after the write, because message refers to the front of the queue. One
            // message is sent per callback, and another callback is asked for while more are left.
            stream->queue.pop_front();
            if (!stream->queue.empty()) {
                lws_callback_on_writable(wsi);
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE:
            return 0;  // the page sends nothing on its stream; its writes are PUTs
        case LWS_CALLBACK_CLOSED: {
            auto* stream = static_cast<CStream*>(data->object);
            // Taken out of streams before it is deleted, so that Push and OnStop never reach a
            // freed stream.
            streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
            delete stream;
            data->object = nullptr;
            return 0;
        }
        default:
            break;
    }
    // Events not handled above get the library's default treatment.
    return lws_callback_http_dummy(wsi, reason, user, in, length);
}
