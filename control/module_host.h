#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/module_front_end.h"
#include "control/module_session.h"
#include "control/port_target.h"

// The modules of every --port of a program that serves them, and its one loop: a
// session for each port (reopened after a loss), their opening and what is said when a
// port does not open, one wait over the ports and every front-end's sockets, the
// sessions' and the front-ends' timers, the time limit and the stop request. Only the
// sessions whose port has bytes or whose timer is due are worked at a turn. The
// front-ends (IModuleFrontEnd) are peers on it: none owns another.
//
// Call order: construct; Listen and Add; Open; Run (once). Platform-free: the wait is
// port_wait's.
class CModuleHost {
public:
    struct CSettings {
        std::vector<CPortTarget> ports;
        double seconds = 0;  // 0: until a stop request
    };

    // say puts one line on the console; stopRequested tells when to stop (Ctrl+C,
    // SIGTERM, the service's stop).
    CModuleHost(CSettings settings, std::function<void(const std::string&)> say,
                std::function<bool()> stopRequested);
    ~CModuleHost();
    CModuleHost(const CModuleHost&) = delete;
    CModuleHost& operator=(const CModuleHost&) = delete;

    std::size_t Count() const { return sessions.size(); }
    // The session of the module at index (its --port's order); lives as long as the host.
    CModuleSession& Session(std::size_t module) { return *sessions[module]; }

    // events hear the module's session, after the listeners given before it: each
    // event reaches every listener, in the order they were given. events must outlive
    // the host.
    void Listen(std::size_t module, IModuleSessionEvents& events);
    // frontEnd is served at every turn, after those added before it; it must outlive
    // the host.
    void Add(IModuleFrontEnd& frontEnd);

    // Opens every port and connects. A port that does not open is said, with
    // meanwhile(module) after its reason ("; unit 1 answers 0x0B until it opens"), and
    // is tried again every kReopenS by Run.
    void Open(const std::function<std::string(std::size_t)>& meanwhile);
    // Serves until the time is up or a stop is asked for; then each front-end's
    // OnStop, and the ports close.
    void Run();

private:
    class CFanOut;

    CSettings settings;
    std::function<void(const std::string&)> say;
    std::function<bool()> stopRequested;
    std::vector<std::unique_ptr<CFanOut>> fanOuts;
    std::vector<std::unique_ptr<CModuleSession>> sessions;
    std::vector<IModuleFrontEnd*> frontEnds;
};
