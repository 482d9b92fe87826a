#pragma once

#include <cstdint>

// The COM port number of the last successful connection, remembered per user: under
// HKEY_CURRENT_USER\Software\Nimla, value "port" (a REG_DWORD) on Windows; in the file
// "port" of the user's Nimla folder (see serial/device_path.h) elsewhere.
class CPortSetting {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 100;

    // The stored number, 1 to 100; 0 when nothing is stored, or what is stored is not
    // a port number. Never reports an error.
    std::uint8_t Load() const;
    // Stores portNumber's low 8 bits. False only when the store cannot be opened or
    // written; the value stored before is then left as it was.
    bool Save(int portNumber);
};
