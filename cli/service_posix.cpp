#include "cli/service.h"

#include "cli/console.h"
#include "cli/exit_status.h"

int CService::Control(const CCliRequest&, CConsole& console) {
    console.Say(
        "service is for Windows; on Linux the nimla-mqtt unit of the Debian package runs the "
        "bridge under systemd (systemctl enable --now nimla-mqtt)");
    return exit_status::kUsage;
}

bool CService::RunIfService(int, char**, int*) {
    return false;
}

std::string CService::LogPath(const std::string&) {
    return {};
}
