#pragma once

#include <cstdint>

#include "protocol/failure.h"

// The COM port number of the last successful connection, remembered per user. The
// window owns one, loads it at start and saves it at each connect; nimla-cli only loads.
//
// The number "port" of the settings store (config/settings_store.h):
// - Windows: HKEY_CURRENT_USER\Software\Nimla, value "port", a REG_DWORD. Save fails
//   only when the key cannot be created or opened for writing; the result of writing
//   the value itself is not examined.
// - POSIX: the file "port" of the user's Nimla folder (config/config_folder.h),
//   holding the number and a newline, replaced whole through a temporary file and a
//   rename. Save fails when the folder cannot be made, or the temporary file cannot
//   be made, written, synced or renamed into place.
class CPortSetting {
public:
    // The stored number, 1 to 100; 0 when nothing is stored, or what is stored is not
    // a port number. Never reports an error.
    std::uint8_t Load() const;
    // Stores portNumber's low 8 bits. A failure only when the store cannot be opened or
    // written; the value stored before is then left as it was.
    CFailure Save(int portNumber);
};
