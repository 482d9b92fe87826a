#include "ui/record_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "config/settings_key.h"
#include "ui/framework/library_function.h"

namespace {

constexpr char kValue[] = "record folder";

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Remembered() {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    char data[MAX_PATH + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = MAX_PATH;  // one byte short of data: the text always ends
    const LONG result =
        ::RegQueryValueExA(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : std::string();
}

}  // namespace

std::string CRecordFolder::Load() {
    const std::string remembered = Remembered();
    if (!remembered.empty() && IsFolder(remembered)) {
        return remembered;
    }
    // The shell is loaded only for this: most runs never record.
    static CLibraryFunction<decltype(::SHGetFolderPathA)> folderPath("shell32.dll",
                                                                     "SHGetFolderPathA");
    char documents[MAX_PATH] = {};
    const auto call = folderPath.Get();
    if (call != nullptr &&
        SUCCEEDED(call(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) {
        return documents;
    }
    return {};
}

bool CRecordFolder::SaveFolderOf(const std::string& file) {
    const std::string::size_type slash = file.find_last_of("\\/");
    if (slash == std::string::npos) {
        return false;
    }
    // C:\ keeps its backslash: C: alone would name the drive's current folder.
    const std::string folder = file.substr(0, slash == 2 && file[1] == ':' ? 3 : slash);
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LONG result =
        ::RegSetValueExA(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                         static_cast<DWORD>(folder.size() + 1));
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS;
}
