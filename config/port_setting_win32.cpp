#include "config/port_setting.h"

#include <windows.h>

#include <string>

#include "config/settings_key.h"
#include "protocol/com_port.h"

namespace {
constexpr char kValue[] = "port";
}  // namespace

std::uint8_t CPortSetting::Load() const {
    HKEY key = nullptr;
    // Read access is enough, and lets a key the user may not write still load.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG result =
        RegQueryValueExA(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // Only what Save writes counts: a DWORD holding a port number.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) {
        return 0;
    }
    return static_cast<std::uint8_t>(CComPort::FromStored(data));
}

bool CPortSetting::Save(int portNumber) {
    HKEY key = nullptr;
    // The trailing backslash is on purpose and harmless: it names the same key, and is
    // the path the key has always been created with.
    const std::string path = std::string(kSettingsKey) + "\\";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD data = static_cast<DWORD>(portNumber) & 0xFF;
    RegSetValueExA(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
    return true;
}
