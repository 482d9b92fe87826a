#pragma once

#include <string>

#include "protocol/failure.h"

// Where the operator last chose to record readings, remembered per user beside the
// port: the text "record folder" of the settings store, a REG_SZ under
// HKEY_CURRENT_USER\Software\Nimla.
class CRecordFolder {
public:
    // The remembered folder when it still exists; the user's Documents folder
    // otherwise; empty when neither is known.
    static std::string Load();
    // Remembers the folder that holds file. A failure when the key cannot be written,
    // or file names no folder.
    static CFailure SaveFolderOf(const std::string& file);
};
