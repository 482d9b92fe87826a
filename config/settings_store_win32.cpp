#include "config/settings_store.h"

#include <windows.h>

#include <string>

#include "config/settings_key.h"

namespace {

// Read access is enough, and lets a key the user may not write still load.
HKEY OpenForReading() {
    HKEY key = nullptr;
    return RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS
               ? key
               : nullptr;
}

// What a registry call's result says, for the key.
CFailure Failed(LONG code) {
    return CFailure(code == ERROR_ACCESS_DENIED ? CFailure::EKind::Refused : CFailure::EKind::Io,
                    std::string("cannot write HKEY_CURRENT_USER\\") + kSettingsKey + " (error " +
                        std::to_string(code) + ")");
}

// Created when it is not there yet. The port's number has always been written
// through "Software\Nimla\" (the trailing backslash names the same key) with all
// access; the other values ask only for what they need.
LONG OpenForWriting(const std::string& path, REGSAM access, HKEY* key) {
    return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access, nullptr, key, nullptr);
}

}  // namespace

bool CSettingsStore::LoadNumber(const char* name, std::uint32_t* value) {
    const HKEY key = OpenForReading();
    if (key == nullptr) {
        return false;
    }
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // Only what SaveNumber writes counts: a DWORD.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) {
        return false;
    }
    *value = data;
    return true;
}

CFailure CSettingsStore::SaveNumber(const char* name, std::uint32_t value) {
    HKEY key = nullptr;
    if (const LONG code = OpenForWriting(std::string(kSettingsKey) + "\\", KEY_ALL_ACCESS, &key);
        code != ERROR_SUCCESS) {
        return Failed(code);
    }
    const DWORD data = value;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
    return {};
}

bool CSettingsStore::LoadText(const char* name, std::string* text) {
    const HKEY key = OpenForReading();
    if (key == nullptr) {
        return false;
    }
    // The longest text and its terminator; one byte more that stays 0, so that the text
    // ends even when the registry holds it without one.
    char data[kTextLimit + 2] = {};
    DWORD type = REG_NONE;
    DWORD size = kTextLimit + 1;
    const LONG result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    *text = data;
    return true;
}

CFailure CSettingsStore::SaveText(const char* name, const std::string& text) {
    HKEY key = nullptr;
    if (const LONG code = OpenForWriting(kSettingsKey, KEY_SET_VALUE, &key);
        code != ERROR_SUCCESS) {
        return Failed(code);
    }
    const LONG result =
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? CFailure() : Failed(result);
}
