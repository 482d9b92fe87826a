#include "ui/record_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "config/settings_store.h"
#include "ui/framework/library_function.h"

namespace {

constexpr char kValue[] = "record folder";

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Remembered() {
    std::string folder;
    return CSettingsStore::LoadText(kValue, &folder) ? folder : std::string();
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

CFailure CRecordFolder::SaveFolderOf(const std::string& file) {
    const std::string::size_type slash = file.find_last_of("\\/");
    if (slash == std::string::npos) {
        return CFailure(CFailure::EKind::Invalid, file + " names no folder");
    }
    // C:\ keeps its backslash: C: alone would name the drive's current folder.
    const std::string folder = file.substr(0, slash == 2 && file[1] == ':' ? 3 : slash);
    return CSettingsStore::SaveText(kValue, folder);
}
