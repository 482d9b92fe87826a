#include "modbus/modbus_gateway.h"

#include <cerrno>

#include <modbus.h>

#include <deque>
#include <utility>

#include "control/module_session.h"
#include "modbus/connection_log.h"
#include "modbus/modbus_request.h"
#include "modbus/register_map.h"
#include "modbus/rtu_frame.h"
#include "modbus/socket.h"
#include "protocol/module_output.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class EFraming { Mbap, Rtu };

// A TCP client, or the RTU line: where requests come from and answers go.
struct CClient {
    EFraming framing = EFraming::Mbap;
    int socket = -1;              // -1 for the RTU line
    CSerialPort* line = nullptr;  // the RTU line's port, else null
    std::uint64_t opening = 0;    // for the host's wait: see CPortWait::CSocket
    std::string address;
    std::vector<std::uint8_t> bytes;  // what came and is not a whole request yet
    Clock::time_point lastByte;
    bool skipping = false;  // the line: a bad frame's rest, dropped until it is quiet
    // Whole requests in MBAP form, in their order, not answered yet; while writing the
    // first one's write waits for the module's line.
    std::deque<std::vector<std::uint8_t>> requests;
    bool writing = false;
    std::uint64_t writeOpening = 0;  // the module's port's opening when the write began
};

// A client that holds this many requests is not read until they are answered: a
// stream of writes waits in the kernel, not here.
constexpr std::size_t kMostWaiting = 64;
// A request sized by its function, cut short, is given up after this long.
constexpr double kCutShortS = 0.5;

double Since(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

struct CListener {
    EFraming framing;
    modbus_t* context = nullptr;
    int socket = -1;
    std::string where;
};

}  // namespace

class CModbusGateway::CImpl {
public:
    CImpl(CSettings s, std::vector<CUnit> u, std::function<void(const std::string&)> sayLine)
        : settings(std::move(s)),
          units(std::move(u)),
          say(std::move(sayLine)),
          connectionLog(settings.verbose, say) {}
    ~CImpl() { Close(); }

    CFailure Listen();
    void Serve(const CPortWait::CReady& woken);
    void AddSockets(std::vector<CPortWait::CSocket>* sockets) const;
    void AddPorts(std::vector<const CSerialPort*>* ports) const;
    void Close();
    CStats Stats() const { return {static_cast<int>(clients.size()), requests}; }
    double DueInS() const;

private:
    enum class EOutcome { Answered, Writing, Disconnect };

    CFailure ListenOn(EFraming framing, const std::string& host, int port);
    CFailure OpenLine();
    void Accept(CListener& listener);
    // False when the client is to be disconnected.
    bool Take(CClient& client);
    // readable: the wait found bytes on the line.
    bool TakeLine(bool readable);
    // Frames what the client holds into its requests; quiet: nothing more came for a
    // while (the line's silence, or the end of a TCP read). False: disconnect.
    bool Frame(CClient& client, bool quiet);
    // Answers the client's requests in order, up to one whose write is not done.
    bool Drain(CClient& client);
    EOutcome Start(CClient& client, const std::vector<std::uint8_t>& frame);
    bool Finish(CClient& client, const std::vector<std::uint8_t>& frame);
    const CUnit* UnitOf(std::uint8_t id) const;
    // The answer to frame: exception, or (0) what session knows; session may be null
    // for an exception.
    bool Reply(CClient& client, const std::vector<std::uint8_t>& frame,
               const CModuleSession* session, int exception);
    bool Sent(const CClient& client, int replied);
    void Broadcast(const CModbusRequest& request);
    std::string UnitLabel(const CUnit& unit) const;
    // The RTU line went away (or did not open again yet) while the gateway serves.
    bool LineAway() const { return settings.RtuLine() && answering != nullptr && !line.IsOpen(); }

    CSettings settings;
    std::vector<CUnit> units;
    std::function<void(const std::string&)> say;
    std::vector<CListener> listeners;
    modbus_t* answering = nullptr;  // answers every request, onto a client's socket or the pair
    modbus_mapping_t* mapping = nullptr;
    modbus_socket::CPair pair;  // takes libmodbus's answers for RTU framing
    CSerialPort line;
    CClient lineClient;
    Clock::time_point lineLost;
    // Clients accepted: each one's opening (the listening sockets' is 0, and each is
    // opened once).
    std::uint64_t openings = 0;
    std::vector<CClient> clients;
    long long requests = 0;
    CConnectionLog connectionLog;
};

std::string CModbusGateway::CImpl::UnitLabel(const CUnit& unit) const {
    return "unit " + std::to_string(unit.id) + " (" + unit.session->Port().Label() + ")";
}

CFailure CModbusGateway::CImpl::ListenOn(EFraming framing, const std::string& host, int port) {
    CListener listener;
    listener.framing = framing;
    listener.where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                     std::to_string(port);
    listener.context = modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str());
    if (listener.context == nullptr) {
        return {CFailure::EKind::Io, "cannot make a Modbus server for " + listener.where};
    }
    listener.socket = modbus_tcp_pi_listen(listener.context, settings.maxClients);
    if (listener.socket < 0) {
        const std::string why = modbus_socket::LastError();
        modbus_free(listener.context);
        return {CFailure::EKind::Io,
                "cannot listen for Modbus clients on " + listener.where + ": " + why};
    }
    say((framing == EFraming::Mbap ? "serving Modbus TCP on " : "serving Modbus RTU over TCP on ") +
        listener.where);
    listeners.push_back(listener);
    return {};
}

CFailure CModbusGateway::CImpl::OpenLine() {
    const CPortTarget& device = settings.rtuDevice;
    CFailure failure = line.OpenDevice(device.DeviceName(), settings.rtuLine);
    if (failure.Failed()) {
        failure.detail =
            "cannot open the Modbus RTU line " + device.Label() + ": " + failure.detail;
        return failure;
    }
    lineClient = CClient{};
    lineClient.framing = EFraming::Rtu;
    lineClient.line = &line;
    lineClient.address = device.Label();
    return {};
}

CFailure CModbusGateway::CImpl::Listen() {
    answering = modbus_new_tcp_pi(settings.host.c_str(), std::to_string(settings.port).c_str());
    mapping = modbus_mapping_new(CRegisterMap::kCoils, CRegisterMap::kDiscreteInputs,
                                 CRegisterMap::kHoldingRegisters, CRegisterMap::kInputRegisters);
    if (answering == nullptr || mapping == nullptr) {
        return {CFailure::EKind::Io, "cannot make a Modbus server"};
    }
    CFailure failure;
    if (settings.tcp) {
        failure = ListenOn(EFraming::Mbap, settings.host, settings.port);
    }
    if (!failure.Failed() && settings.rtuPort > 0) {
        failure = ListenOn(EFraming::Rtu, settings.rtuHost, settings.rtuPort);
    }
    if (!failure.Failed() && (settings.rtuPort > 0 || settings.RtuLine())) {
        failure = modbus_socket::OpenPair(&pair);
        if (failure.Failed()) {
            failure.detail = "cannot make the Modbus RTU answers' sockets: " + failure.detail;
        }
    }
    if (!failure.Failed() && settings.RtuLine()) {
        failure = OpenLine();
        if (!failure.Failed()) {
            const CSerialPort::CLine& l = settings.rtuLine;
            say("serving Modbus RTU on " + settings.rtuDevice.Label() + " at " +
                std::to_string(l.baudRate) + " baud, " +
                (l.parity == 'E'   ? "even parity"
                 : l.parity == 'O' ? "odd parity"
                                   : "no parity") +
                ", " + std::to_string(l.stopBits) + " stop bit" + (l.stopBits == 2 ? "s" : ""));
        }
    }
    if (failure.Failed()) {
        Close();
    }
    return failure;
}

void CModbusGateway::CImpl::Close() {
    for (const CClient& client : clients) {
        modbus_socket::Close(client.socket);
    }
    clients.clear();
    for (CListener& listener : listeners) {
        modbus_socket::Close(listener.socket);
        // The socket is closed above, not through the context.
        modbus_free(listener.context);
    }
    listeners.clear();
    line.Close();
    modbus_socket::ClosePair(&pair);
    if (mapping != nullptr) {
        modbus_mapping_free(mapping);
        mapping = nullptr;
    }
    if (answering != nullptr) {
        modbus_free(answering);
        answering = nullptr;
    }
}

void CModbusGateway::CImpl::Accept(CListener& listener) {
    int socket = listener.socket;
    const int accepted = modbus_tcp_pi_accept(listener.context, &socket);
    if (accepted < 0) {
        return;
    }
    const std::string address = modbus_socket::Accepted(accepted);
    int held = 0;
    for (const CClient& client : clients) {
        held += client.framing == listener.framing ? 1 : 0;
    }
    if (held >= settings.maxClients) {
        say("refused the Modbus client " + address + ": already serving " +
            std::to_string(settings.maxClients) + " (--max-clients)");
        modbus_socket::Close(accepted);
        return;
    }
    connectionLog.Connected(address, Clock::now());
    CClient client;
    client.framing = listener.framing;
    client.socket = accepted;
    client.opening = ++openings;
    client.address = address;
    clients.push_back(std::move(client));
}

const CModbusGateway::CUnit* CModbusGateway::CImpl::UnitOf(std::uint8_t id) const {
    for (const CUnit& served : units) {
        if (served.id == id) {
            return &served;
        }
    }
    return nullptr;
}

void CModbusGateway::CImpl::Broadcast(const CModbusRequest& request) {
    if (!request.IsWrite() || !request.Check(settings.readOnly).Served()) {
        return;
    }
    for (const CUnit& unit : units) {
        if (!unit.session->Online()) {
            continue;
        }
        for (int i = 0; i < request.WriteCount(); ++i) {
            const CModuleOutput* output = nullptr;
            int value = 0;
            request.WriteAt(i, &output, &value);
            unit.session->Command(*output, value);
        }
    }
}

CModbusGateway::CImpl::EOutcome CModbusGateway::CImpl::Start(
    CClient& client, const std::vector<std::uint8_t>& frame) {
    CModbusRequest request;
    ++requests;
    const bool onLine = client.line != nullptr;
    if (!request.Read(frame.data(), frame.size())) {
        if (client.framing == EFraming::Rtu) {
            // An answer of another slave on a shared line, or a frame nobody can answer.
            return EOutcome::Answered;
        }
        say("disconnected the Modbus client " + client.address + ": " +
            (request.function >= 0x80 ? "its request's function is an exception's code"
                                      : "its request's length does not match its function"));
        return EOutcome::Disconnect;
    }
    if (client.framing == EFraming::Rtu && request.unit == 0) {
        // A broadcast: every unit does it, none answers.
        Broadcast(request);
        return EOutcome::Answered;
    }
    const CUnit* unit = UnitOf(request.unit);
    if (unit == nullptr && onLine) {
        // Another slave's on a shared line.
        return EOutcome::Answered;
    }
    int exception = 0;
    std::string refused;
    if (unit == nullptr) {
        exception = CModbusRequest::kGatewayPath;
        refused = "no unit " + std::to_string(request.unit) + " here";
    } else if (const CModbusRequest::CVerdict verdict = request.Check(settings.readOnly);
               !verdict.Served()) {
        exception = verdict.exception;
        refused = verdict.why;
    } else if (!unit->session->Online() &&
               (request.IsWrite() ||
                !CRegisterMap::AnswersOffline(request.function, request.address))) {
        // What is not the module's to say (its online bit, its age, its identity, the
        // outputs as written) answers; its readings and a write do not.
        exception = CModbusRequest::kGatewayTarget;
        refused = UnitLabel(*unit) + " is offline";
    }
    if (exception == 0 && request.IsWrite()) {
        for (int i = 0; i < request.WriteCount(); ++i) {
            const CModuleOutput* output = nullptr;
            int value = 0;
            request.WriteAt(i, &output, &value);
            if (!unit->session->Command(*output, value)) {
                exception = CModbusRequest::kGatewayTarget;
                refused = UnitLabel(*unit) + " is not open";
                break;
            }
        }
        if (exception == 0) {
            client.writing = true;
            client.writeOpening = unit->session->Serial().Opening();
            return EOutcome::Writing;
        }
    }
    if (exception != 0 && request.IsWrite()) {
        say("refused a write from " + client.address + " to unit " + std::to_string(request.unit) +
            ": " + refused);
    }
    return Reply(client, frame, unit != nullptr ? unit->session : nullptr, exception)
               ? EOutcome::Answered
               : EOutcome::Disconnect;
}

bool CModbusGateway::CImpl::Finish(CClient& client, const std::vector<std::uint8_t>& frame) {
    CModbusRequest request;
    request.Read(frame.data(), frame.size());
    const CUnit* unit = UnitOf(request.unit);
    CModuleSession& session = *unit->session;
    if (!session.IsOpen() || session.Serial().Opening() != client.writeOpening) {
        say("refused a write from " + client.address + " to unit " + std::to_string(request.unit) +
            ": " + UnitLabel(*unit) + " was lost before it was written");
        client.writing = false;
        return Reply(client, frame, &session, CModbusRequest::kGatewayTarget);
    }
    for (int i = 0; i < request.WriteCount(); ++i) {
        const CModuleOutput* output = nullptr;
        int value = 0;
        request.WriteAt(i, &output, &value);
        if (session.Pending(*output)) {
            return true;  // not done: asked again at the next turn
        }
    }
    client.writing = false;
    return Reply(client, frame, &session, 0);
}

bool CModbusGateway::CImpl::Drain(CClient& client) {
    while (!client.requests.empty()) {
        const std::vector<std::uint8_t>& frame = client.requests.front();
        if (client.writing) {
            if (!Finish(client, frame)) {
                return false;
            }
            if (client.writing) {
                return true;
            }
            client.requests.pop_front();
            continue;
        }
        const EOutcome outcome = Start(client, frame);
        if (outcome == EOutcome::Disconnect) {
            return false;
        }
        if (outcome == EOutcome::Answered) {
            client.requests.pop_front();
        }
        // Writing: its answer is looked at at once, at the top.
    }
    return true;
}

bool CModbusGateway::CImpl::Reply(CClient& client, const std::vector<std::uint8_t>& frame,
                                  const CModuleSession* session, int exception) {
    const bool rtu = client.framing == EFraming::Rtu;
    modbus_set_socket(answering, rtu ? pair.sender : client.socket);
    int replied = 0;
    if (exception != 0 || session == nullptr) {
        replied = modbus_reply_exception(answering, frame.data(), static_cast<unsigned>(exception));
    } else {
        CRegisterMap::CModuleView view;
        view.frame = session->LatestFrame();
        view.frameAgeS = session->FrameAgeS();
        view.identity = session->Identity().matched ? &session->Identity() : nullptr;
        view.online = session->Online();
        for (const CModuleOutput& output : CModuleOutput::All()) {
            view.written[output.Index()] = session->Written(output);
        }
        CRegisterMap::CTables tables;
        CRegisterMap::Fill(view, &tables);
        std::copy(std::begin(tables.coils), std::end(tables.coils), mapping->tab_bits);
        std::copy(std::begin(tables.discreteInputs), std::end(tables.discreteInputs),
                  mapping->tab_input_bits);
        std::copy(std::begin(tables.inputRegisters), std::end(tables.inputRegisters),
                  mapping->tab_input_registers);
        std::copy(std::begin(tables.holdingRegisters), std::end(tables.holdingRegisters),
                  mapping->tab_registers);
        replied = modbus_reply(answering, frame.data(), static_cast<int>(frame.size()), mapping);
    }
    if (!rtu || replied < 0) {
        return Sent(client, replied);
    }
    // libmodbus answered onto the pair as MBAP: the same answer in RTU's frame.
    std::uint8_t mbap[CRtuFrame::kMost + CRtuFrame::kMbapLonger];
    std::uint8_t answer[CRtuFrame::kMost];
    if (static_cast<std::size_t>(replied) > sizeof mbap ||
        !modbus_socket::ReceiveAll(pair.receiver, mbap, static_cast<std::size_t>(replied))) {
        say("cannot answer the Modbus client " + client.address +
            ": the answers' sockets failed (" + modbus_socket::LastError() + ")");
        return client.line != nullptr;
    }
    const std::size_t size = CRtuFrame::FromMbap(mbap, static_cast<std::size_t>(replied), answer);
    if (client.line != nullptr) {
        // A line that fails under the answer is found gone at the next turn.
        client.line->WriteBytes(answer, size);
        return true;
    }
    if (!modbus_socket::Send(client.socket, answer, size)) {
        say("disconnected the Modbus client " + client.address + ": cannot answer it (" +
            modbus_socket::LastError() + ")");
        return false;
    }
    return true;
}

bool CModbusGateway::CImpl::Sent(const CClient& client, int replied) {
    if (replied < 0) {
        // A client that reads none of its answers fills its socket: it is let go
        // rather than waited for.
        // libmodbus says its own errors through errno, in codes above MODBUS_ENOBASE
        // that only it can put in words.
        const int code = errno;
        say("disconnected the Modbus client " + client.address + ": cannot answer it (" +
            (code >= MODBUS_ENOBASE ? std::string(modbus_strerror(code))
                                    : modbus_socket::LastError()) +
            ")");
        return false;
    }
    return true;
}

bool CModbusGateway::CImpl::Frame(CClient& client, bool quiet) {
    std::size_t used = 0;
    for (;;) {
        const std::uint8_t* at = client.bytes.data() + used;
        const std::size_t left = client.bytes.size() - used;
        if (left == 0) {
            break;
        }
        std::size_t size = 0;
        if (client.framing == EFraming::Mbap) {
            const auto found = CModbusRequest::Find(at, left, &size);
            if (found == CModbusRequest::EFrame::Partial) {
                break;
            }
            if (found == CModbusRequest::EFrame::Malformed) {
                say("disconnected the Modbus client " + client.address +
                    ": a malformed frame (its protocol id or length field is wrong)");
                return false;
            }
            client.requests.emplace_back(at, at + size);
        } else {
            const auto found = CRtuFrame::Find(at, left, quiet, &size);
            if (found == CRtuFrame::EFrame::Partial) {
                break;
            }
            if (found == CRtuFrame::EFrame::Bad) {
                // Not a frame of ours, or a damaged one: no answer. Where it ends is
                // not known, so what came with it goes too, and on the line what comes
                // until it falls silent.
                ++requests;
                used = client.bytes.size();
                client.skipping = client.line != nullptr && !quiet;
                break;
            }
            std::vector<std::uint8_t> mbap(size + CRtuFrame::kMbapLonger);
            CRtuFrame::ToMbap(at, size, mbap.data());
            client.requests.push_back(std::move(mbap));
        }
        used += size;
    }
    client.bytes.erase(client.bytes.begin(), client.bytes.begin() + static_cast<long>(used));
    return true;
}

bool CModbusGateway::CImpl::Take(CClient& client) {
    std::uint8_t chunk[1024];
    using EKind = modbus_socket::CReceived::EKind;
    const modbus_socket::CReceived read =
        modbus_socket::Receive(client.socket, chunk, sizeof chunk);
    if (read.kind == EKind::Nothing) {
        return true;
    }
    if (read.kind != EKind::Bytes) {
        connectionLog.Left(client.address,
                           read.kind == EKind::Failed ? read.failure.detail : std::string());
        return false;
    }
    client.bytes.insert(client.bytes.end(), chunk, chunk + read.count);
    // Over TCP a read ends a frame that only its end can size: a client sends each
    // request whole.
    return Frame(client, true) && Drain(client);
}

bool CModbusGateway::CImpl::TakeLine(bool readable) {
    std::uint8_t chunk[512];
    while (readable) {
        const int count = line.ReadBuffered(chunk, sizeof chunk);
        if (count <= 0) {
            break;
        }
        lineClient.lastByte = Clock::now();
        if (!lineClient.skipping) {
            lineClient.bytes.insert(lineClient.bytes.end(), chunk, chunk + count);
        }
    }
    if (line.IsGone()) {
        return false;
    }
    const double silentS = Since(lineClient.lastByte);
    const bool quiet = silentS >= CRtuFrame::SilenceS(settings.rtuLine.baudRate);
    if (lineClient.skipping) {
        lineClient.skipping = !quiet;
        return true;
    }
    Frame(lineClient, quiet);
    if (!lineClient.bytes.empty() && silentS >= kCutShortS) {
        // A request cut short: the master has given up on it too.
        lineClient.bytes.clear();
    }
    return Drain(lineClient);
}

void CModbusGateway::CImpl::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    for (const CListener& listener : listeners) {
        sockets->push_back({listener.socket, 0});
    }
    for (const CClient& client : clients) {
        if (client.requests.size() < kMostWaiting) {
            sockets->push_back({client.socket, client.opening});
        }
    }
}

void CModbusGateway::CImpl::AddPorts(std::vector<const CSerialPort*>* ports) const {
    if (line.IsOpen() && lineClient.requests.size() < kMostWaiting) {
        ports->push_back(&line);
    }
}

double CModbusGateway::CImpl::DueInS() const {
    double due = connectionLog.DueInS(Clock::now());
    if (LineAway()) {
        due = std::min(due, CModuleSession::kReopenS - Since(lineLost));
    } else if (!lineClient.bytes.empty() || lineClient.skipping) {
        // The line's silence ends a frame, or a skip; a frame cut short is given up.
        const double silence = CRtuFrame::SilenceS(settings.rtuLine.baudRate);
        const double silentS = Since(lineClient.lastByte);
        due = std::min(due, silentS < silence ? silence - silentS : kCutShortS - silentS);
    }
    return std::max(0.0, due);
}

void CModbusGateway::CImpl::Serve(const CPortWait::CReady& woken) {
    // Clients first: the list changes when one is accepted.
    std::vector<CClient> kept;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        CClient& client = clients[i];
        const bool taken = woken.Readable(client.socket) ? Take(client) : Drain(client);
        if (!taken) {
            modbus_socket::Close(client.socket);
            continue;
        }
        kept.push_back(std::move(client));
    }
    clients = std::move(kept);
    for (CListener& listener : listeners) {
        if (woken.Readable(listener.socket)) {
            Accept(listener);
        }
    }
    if (line.IsOpen()) {
        if (!TakeLine(woken.Readable(&line))) {
            line.Close();
            lineLost = Clock::now();
            say("lost the Modbus RTU line " + settings.rtuDevice.Label() + "; opening it again " +
                CModuleSession::ReopenEvery());
        }
    } else if (LineAway() && Since(lineLost) >= CModuleSession::kReopenS) {
        lineLost = Clock::now();
        if (!OpenLine().Failed()) {
            say("the Modbus RTU line " + settings.rtuDevice.Label() + " is open again");
        }
    }
    connectionLog.Tick(Clock::now());
}

CModbusGateway::CModbusGateway(CSettings settings, std::vector<CUnit> units,
                               std::function<void(const std::string&)> say)
    : impl(std::make_unique<CImpl>(std::move(settings), std::move(units), std::move(say))) {}

CModbusGateway::~CModbusGateway() = default;

CFailure CModbusGateway::Listen() {
    return impl->Listen();
}

void CModbusGateway::Serve(const CPortWait::CReady& woken) {
    impl->Serve(woken);
}

void CModbusGateway::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    impl->AddSockets(sockets);
}

void CModbusGateway::AddPorts(std::vector<const CSerialPort*>* ports) const {
    impl->AddPorts(ports);
}

double CModbusGateway::DueInS() const {
    return impl->DueInS();
}

CModbusGateway::CStats CModbusGateway::Stats() const {
    return impl->Stats();
}

void CModbusGateway::Close() {
    impl->Close();
}
