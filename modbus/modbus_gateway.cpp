#include "modbus/modbus_gateway.h"

#include <cerrno>

#include <modbus.h>

#include <utility>

#include "control/module_session.h"
#include "modbus/connection_log.h"
#include "modbus/modbus_request.h"
#include "modbus/register_map.h"
#include "modbus/socket.h"
#include "protocol/module_output.h"

namespace {

struct CClient {
    int socket;
    std::uint64_t opening;  // for the host's wait: see CPortWait::CSocket
    std::string address;
    std::vector<std::uint8_t> bytes;  // what came and is not a whole request yet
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
    void Close();
    CStats Stats() const { return {static_cast<int>(clients.size()), requests}; }
    double DueInS() const { return connectionLog.DueInS(CConnectionLog::Clock::now()); }

private:
    void Accept();
    // False when the client is to be disconnected.
    bool Take(CClient& client);
    bool Answer(CClient& client, const std::uint8_t* frame, std::size_t size);
    std::string UnitLabel(const CUnit& unit) const;
    bool Sent(const CClient& client, int replied);

    CSettings settings;
    std::vector<CUnit> units;
    std::function<void(const std::string&)> say;
    modbus_t* context = nullptr;
    modbus_mapping_t* mapping = nullptr;
    int listening = -1;
    // Clients accepted: each one's opening (the listening socket's is 0, and it is
    // opened once).
    std::uint64_t openings = 0;
    std::vector<CClient> clients;
    long long requests = 0;
    CConnectionLog connectionLog;
};

std::string CModbusGateway::CImpl::UnitLabel(const CUnit& unit) const {
    return "unit " + std::to_string(unit.id) + " (" + unit.session->Port().Label() + ")";
}

CFailure CModbusGateway::CImpl::Listen() {
    const std::string where =
        (settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host) +
        ":" + std::to_string(settings.port);
    context = modbus_new_tcp_pi(settings.host.c_str(), std::to_string(settings.port).c_str());
    mapping = modbus_mapping_new(CRegisterMap::kCoils, CRegisterMap::kDiscreteInputs,
                                 CRegisterMap::kHoldingRegisters, CRegisterMap::kInputRegisters);
    if (context == nullptr || mapping == nullptr) {
        return {CFailure::EKind::Io, "cannot make a Modbus server for " + where};
    }
    listening = modbus_tcp_pi_listen(context, settings.maxClients);
    if (listening < 0) {
        return {CFailure::EKind::Io,
                "cannot listen for Modbus clients on " + where + ": " + modbus_socket::LastError()};
    }
    say("serving Modbus TCP on " + where);
    return {};
}

void CModbusGateway::CImpl::Close() {
    for (const CClient& client : clients) {
        modbus_socket::Close(client.socket);
    }
    clients.clear();
    if (listening >= 0) {
        modbus_socket::Close(listening);
        listening = -1;
    }
    if (mapping != nullptr) {
        modbus_mapping_free(mapping);
        mapping = nullptr;
    }
    if (context != nullptr) {
        // The sockets are closed above, not through the context.
        modbus_free(context);
        context = nullptr;
    }
}

void CModbusGateway::CImpl::Accept() {
    int socket = listening;
    const int accepted = modbus_tcp_pi_accept(context, &socket);
    if (accepted < 0) {
        return;
    }
    const std::string address = modbus_socket::Accepted(accepted);
    if (clients.size() >= static_cast<std::size_t>(settings.maxClients)) {
        say("refused the Modbus client " + address + ": already serving " +
            std::to_string(settings.maxClients) + " (--max-clients)");
        modbus_socket::Close(accepted);
        return;
    }
    connectionLog.Connected(address, CConnectionLog::Clock::now());
    clients.push_back({accepted, ++openings, address, {}});
}

bool CModbusGateway::CImpl::Answer(CClient& client, const std::uint8_t* frame, std::size_t size) {
    modbus_set_socket(context, client.socket);
    CModbusRequest request;
    ++requests;
    if (!request.Read(frame, size)) {
        say("disconnected the Modbus client " + client.address + ": " +
            (request.function >= 0x80 ? "its request's function is an exception's code"
                                      : "its request's length does not match its function"));
        return false;
    }
    const CUnit* unit = nullptr;
    for (const CUnit& served : units) {
        unit = served.id == request.unit ? &served : unit;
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
    }
    if (exception != 0) {
        if (request.IsWrite()) {
            say("refused a write from " + client.address + " to unit " +
                std::to_string(request.unit) + ": " + refused);
        }
        return Sent(client,
                    modbus_reply_exception(context, frame, static_cast<unsigned>(exception)));
    }
    const CModuleSession& session = *unit->session;
    CRegisterMap::CModuleView view;
    view.frame = session.LatestFrame();
    view.frameAgeS = session.FrameAgeS();
    view.identity = session.Identity().matched ? &session.Identity() : nullptr;
    view.online = session.Online();
    for (const CModuleOutput& output : CModuleOutput::All()) {
        view.written[output.Index()] = session.Written(output);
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
    return Sent(client, modbus_reply(context, frame, static_cast<int>(size), mapping));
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
    std::size_t used = 0;
    for (;;) {
        std::size_t size = 0;
        const auto found =
            CModbusRequest::Find(client.bytes.data() + used, client.bytes.size() - used, &size);
        if (found == CModbusRequest::EFrame::Partial) {
            break;
        }
        if (found == CModbusRequest::EFrame::Malformed) {
            say("disconnected the Modbus client " + client.address +
                ": a malformed frame (its protocol id or length field is wrong)");
            return false;
        }
        if (!Answer(client, client.bytes.data() + used, size)) {
            return false;
        }
        used += size;
    }
    client.bytes.erase(client.bytes.begin(), client.bytes.begin() + static_cast<long>(used));
    return true;
}

void CModbusGateway::CImpl::AddSockets(std::vector<CPortWait::CSocket>* sockets) const {
    if (listening >= 0) {
        sockets->push_back({listening, 0});
    }
    for (const CClient& client : clients) {
        sockets->push_back({client.socket, client.opening});
    }
}

void CModbusGateway::CImpl::Serve(const CPortWait::CReady& woken) {
    // Clients first: the list changes when one is accepted.
    std::vector<CClient> kept;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (woken.Readable(clients[i].socket) && !Take(clients[i])) {
            modbus_socket::Close(clients[i].socket);
            continue;
        }
        kept.push_back(std::move(clients[i]));
    }
    clients = std::move(kept);
    if (listening >= 0 && woken.Readable(listening)) {
        Accept();
    }
    connectionLog.Tick(CConnectionLog::Clock::now());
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

double CModbusGateway::DueInS() const {
    return impl->DueInS();
}

CModbusGateway::CStats CModbusGateway::Stats() const {
    return impl->Stats();
}

void CModbusGateway::Close() {
    impl->Close();
}
