#pragma once

#include <optional>
#include <string>

#include "control/module_link.h"
#include "record/frame_writer.h"
#include "record/log_file.h"

class CPortSetting;
class IModuleView;

// Connects to the module, polls its line, and sends what the operator asks for. It
// reaches the window only through IModuleView, so it runs without any window.
//
// Disconnected at construction. Connect, when it opens the port, makes it connected
// and starts the view's poll timer; Disconnect (or destruction) closes the port. The
// setting store and the view must outlive the controller. Operator errors are shown
// through the view's ShowMessage; nothing else is ever reported.
//
// While connected it can record the readings to a CSV file, one row a frame, as
// nimla-cli log writes them (CLogFile, CFrameWriter). A row's host_time is when Tick
// handled its frame. Disconnect and destruction end a recording.
class CModuleController {
public:
    static constexpr unsigned kPollTimerId = 1;
    static constexpr unsigned kPollIntervalMs = 1000;

    CModuleController(CPortSetting& setting, IModuleView& view);
    CModuleController(const CModuleController&) = delete;
    CModuleController& operator=(const CModuleController&) = delete;

    // Checks the number (1 to 100), opens the port, remembers the number and asks the
    // module for its identity and its data stream. Call while disconnected. A port
    // that does not open is said in a box, with the reason nimla-cli gives.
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

    // Records every whole frame from now on into the file at path: a new file gets
    // the header, a Nimla log gets the rows under its own, anything else is refused
    // and left untouched. The caption then names the file. Call while connected and
    // not recording. False, after showing why through the view, when the file is
    // refused; the connection goes on either way. A write that fails later ends the
    // recording, and Tick shows why.
    bool StartRecording(const std::string& path);
    // Closes the file and gives the caption back. Does nothing when none runs.
    void StopRecording();
    bool Recording() const { return recorder.has_value(); }
    bool Connected() const { return link.IsOpen(); }

private:
    void OnFrameEnded(const CTelemetryRecord& frame);
    std::string ConnectedCaption() const;

    CModuleLink link;
    CPortSetting& setting;
    IModuleView& view;
    int connectedPort = 0;
    // Frames shown since the connect: the first one may lack its start.
    long framesShown = 0;
    CLogFile logFile;
    std::string recordingPath;
    std::optional<CFrameWriter> recorder;
};
