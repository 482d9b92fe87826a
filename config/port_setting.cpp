#include "config/port_setting.h"

#include "config/settings_store.h"
#include "protocol/com_port.h"

namespace {
constexpr char kValue[] = "port";
}  // namespace

std::uint8_t CPortSetting::Load() const {
    std::uint32_t stored = 0;
    if (!CSettingsStore::LoadNumber(kValue, &stored)) {
        return 0;
    }
    return static_cast<std::uint8_t>(CComPort::FromStored(stored));
}

CFailure CPortSetting::Save(int portNumber) {
    return CSettingsStore::SaveNumber(kValue, static_cast<std::uint32_t>(portNumber) & 0xFF);
}
