#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config/port_setting.h"
#include "config/settings_key.h"
#include "tests/support/test_platform.h"

namespace {

struct RegistryCase {
    const char* name;
    DWORD type;
    std::string data;  // the value's bytes
    int loads;
};

void PrintTo(const RegistryCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Dword(DWORD value) {
    return std::string(reinterpret_cast<char*>(&value), 4);
}

class RegistryValue : public testing::TestWithParam<RegistryCase> {
protected:
    void SetUp() override { test_platform::ClearPortStore(); }
    void TearDown() override { test_platform::ClearPortStore(); }
};

// Only a REG_DWORD holding a port number counts; anything else loads as nothing.
TEST_P(RegistryValue, LoadsOnlyAPortNumber) {
    const RegistryCase& c = GetParam();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "port", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CPortSetting setting;
    EXPECT_EQ(setting.Load(), c.loads);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryValue,
                         testing::Values(RegistryCase{"dword_7", REG_DWORD, Dword(7), 7},
                                         RegistryCase{"dword_100", REG_DWORD, Dword(100), 100},
                                         RegistryCase{"dword_0", REG_DWORD, Dword(0), 0},
                                         RegistryCase{"dword_101", REG_DWORD, Dword(101), 0},
                                         RegistryCase{"dword_300", REG_DWORD, Dword(300), 0},
                                         RegistryCase{"dword_top_bit", REG_DWORD,
                                                      Dword(0x80000007u), 0},
                                         RegistryCase{"string_7", REG_SZ, std::string("7\0", 2), 0},
                                         RegistryCase{"binary_7", REG_BINARY, Dword(7), 0},
                                         RegistryCase{"qword_7", REG_QWORD, Dword(7) + Dword(0), 0},
                                         RegistryCase{"dword_without_data", REG_DWORD, "", 0}));

TEST(PortSettingRegistry, SaveWritesADword) {
    test_platform::ClearPortStore();
    CPortSetting setting;
    ASSERT_EQ(setting.Save(7).detail, "");
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    ASSERT_EQ(
        RegGetValueA(HKEY_CURRENT_USER, kSettingsKey, "port", RRF_RT_ANY, &type, &data, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, 7u);
    test_platform::ClearPortStore();
}

}  // namespace
