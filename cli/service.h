#pragma once

#include "cli/cli_request.h"

class CConsole;

// nimla-cli as a service of the platform's service manager, for a bridge that runs
// unattended: on Windows the Service Control Manager. On Linux the Debian package's
// systemd unit does that; there every call says so and fails.
//
// `service install -- COMMAND LINE` registers a service (started automatically with
// Windows, restarted after a failure) that runs nimla-cli with that command line, as
// `nimla-cli --service NAME COMMAND LINE`; the service manager starts it so, and
// RunIfService then runs it as that service. Its messages go to the Windows event log
// (source "Nimla") and to %ProgramData%\Nimla\NAME.log, which is cut at 1 MB (the
// lines before are kept in NAME.log.1).
//
// install notes each name in HKLM\Software\Nimla, value Services, and remove takes it
// out: with --all, start, stop, remove and status work every service so noted that
// runs this program (the MSI runs them so: stop before an upgrade replaces the files,
// start after, remove before its removal). start --all starts those started with
// Windows, and moves one whose nimla-cli.exe is gone to this one.
class CService {
public:
    // install, remove, start, stop and status of request.service.name. Returns the exit
    // status; says on the console what went wrong. Each needs administrator rights.
    static int Control(const CCliRequest& request, CConsole& console);

    // When the arguments begin --service NAME (the service manager started the
    // program): runs the rest as that service until the manager stops it, sets
    // *status to its exit status and returns true. Else returns false at once.
    static bool RunIfService(int argc, char** argv, int* status);

    // Where the service NAME writes its lines.
    static std::string LogPath(const std::string& name);
};
