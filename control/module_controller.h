#pragma once

#include "control/module_link.h"

class CPortSetting;
class IModuleView;

// Connects to the module, polls its line, and sends what the operator asks for. It
// reaches the window only through IModuleView, so it runs without any window.
//
// Disconnected at construction. Connect, when it opens the port, makes it connected
// and starts the view's poll timer; Disconnect (or destruction) closes the port. The
// setting store and the view must outlive the controller. Operator errors are shown
// through the view's ShowMessage; nothing else is ever reported.
class CModuleController {
public:
    static constexpr unsigned kPollTimerId = 1;
    static constexpr unsigned kPollIntervalMs = 1000;

    CModuleController(CPortSetting& setting, IModuleView& view);
    CModuleController(const CModuleController&) = delete;
    CModuleController& operator=(const CModuleController&) = delete;

    // Checks the number (1 to 100), opens the port, remembers the number and asks the
    // module for its identity and its data stream. Call while disconnected.
    void Connect(int portNumber);
    void Disconnect();
    // One poll: hands everything the port holds (within CModuleLink::kMaxChunksPerPoll chunks) to
    // the parser. Only the first read may wait, at most 500 ms.
    void Tick();
    // number 1 to 4. Writes nothing while disconnected.
    void SetRelay(int number, bool on);
    // position 0 to 100. Writes nothing while disconnected.
    void SetPwm(int position);
    const CModuleIdentity& Identity() const { return link.Identity(); }
    const CTelemetryRecord& Record() const { return link.Record(); }
    // Forgets the readings, the input states, the identity and any half line.
    void ResetAll();

private:
    CModuleLink link;
    CPortSetting& setting;
    IModuleView& view;
};
