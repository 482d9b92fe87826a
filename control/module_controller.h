#pragma once

#include "protocol/line_assembler.h"
#include "protocol/module_identity.h"
#include "protocol/response_parser.h"
#include "protocol/telemetry_record.h"
#include "serial/serial_port.h"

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
    static constexpr int kBaudRate = 9600;
    static constexpr unsigned kPollTimerId = 1;
    static constexpr unsigned kPollIntervalMs = 1000;
    static constexpr int kReadChunk = 256;
    // One tick reads at most this many chunks, so that it stays short; the module's
    // 960 bytes a second fit in four.
    static constexpr int kMaxChunksPerTick = 16;

    CModuleController(CPortSetting& setting, IModuleView& view);
    CModuleController(const CModuleController&) = delete;
    CModuleController& operator=(const CModuleController&) = delete;

    // Checks the number (1 to 100), opens the port, remembers the number and asks the
    // module for its identity and its data stream. Call while disconnected.
    void Connect(int portNumber);
    void Disconnect();
    // One poll: hands everything the port holds (within kMaxChunksPerTick chunks) to
    // the parser. Only the first read may wait, at most 500 ms.
    void Tick();
    // number 1 to 4. Writes nothing while disconnected.
    void SetRelay(int number, bool on);
    // position 0 to 100. Writes nothing while disconnected.
    void SetPwm(int position);
    const CModuleIdentity& Identity() const { return identity; }
    const CTelemetryRecord& Record() const { return record; }
    // Forgets the readings, the input states, the identity and any half line.
    void ResetAll();

private:
    CSerialPort port;
    CTelemetryRecord record;
    CModuleIdentity identity;
    CResponseParser parser;
    CLineAssembler assembler;
    CPortSetting& setting;
    IModuleView& view;
};
