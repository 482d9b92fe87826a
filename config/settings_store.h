#pragma once

#include <cstdint>
#include <string>

#include "protocol/failure.h"

// This user's settings as named values, one store per platform; CPortSetting and the
// window's CRecordFolder keep their values here, and say what a value means.
//
// - Windows: the values of HKEY_CURRENT_USER\Software\Nimla (config/settings_key.h),
//   a number as a REG_DWORD, a text as a REG_SZ.
// - POSIX: the files of the user's Nimla folder (config/config_folder.h), one a
//   value, a number written in decimal with its newline; each replaced whole through
//   a temporary file and a rename, so that a crash leaves the old value or the new.
//
// Loads never report an error: a value that is missing, or not of its kind, is none.
class CSettingsStore {
public:
    // The number stored under name; false when there is none.
    static bool LoadNumber(const char* name, std::uint32_t* value);
    // A failure when the store cannot be opened or written; the value stored before is
    // then left as it was. On Windows only the key is checked: what the registry
    // makes of the value itself is not examined, as it never has been.
    static CFailure SaveNumber(const char* name, std::uint32_t value);
    // The text stored under name, at most kTextLimit bytes; false when there is none.
    static bool LoadText(const char* name, std::string* text);
    // A failure when the store cannot be opened, or the value not written.
    static CFailure SaveText(const char* name, const std::string& text);

    // A path is the longest text a setting holds (MAX_PATH on Windows).
    static constexpr std::size_t kTextLimit = 260;
};
