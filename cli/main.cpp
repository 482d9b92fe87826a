// nimla-cli: the module from the command line, on the same core as the window.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/cli_platform.h"
#include "cli/cli_request.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/service.h"
#include "control/port_target.h"
#include "config/port_setting.h"
#include "version.h"

int main(int argc, char** argv) {
    // Started by the service manager: the rest is the service's own command line.
    if (int status = 0; CService::RunIfService(argc, argv, &status)) {
        return status;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    CConsole console(cli_platform::StderrIsTerminal());
    CCliRequest request;
    if (const CFailure failure =
            ParseCliRequest(arguments, cli_platform::HasDevicePaths(), &request);
        failure.Failed()) {
        console.Say(failure.detail + " (try --help)");
        return exit_status::kUsage;
    }
    if (request.command == CCliRequest::ECommand::Help) {
        std::fputs(CliUsage().c_str(), stdout);
        return exit_status::kDone;
    }
    if (request.command == CCliRequest::ECommand::Version) {
        std::printf("nimla-cli %s\n", NIMLA_VERSION_TEXT);
        return exit_status::kDone;
    }
    const CCliCommand& command = *CCliCommand::Find(request.command);
    CPortTarget port;
    if (command.needsPort) {
        if (request.PortGiven()) {
            port = request.ports.front();
        } else {
            // The port the window remembers; it is read here, never written.
            const CPortSetting setting;
            const int remembered = setting.Load();
            if (remembered == 0) {
                console.Say("no --port given, and the window remembers none (try --help)");
                return exit_status::kUsage;
            }
            port = CPortTarget::Com(remembered);
        }
    }
    cli_platform::InstallStopHandlers();
    return command.run(request, port, console);
}
