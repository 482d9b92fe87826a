#include <gtest/gtest.h>

#include <string>

#include "config/port_setting.h"
#include "config/settings_store.h"
#include "tests/support/test_platform.h"

namespace {

class SettingsStore : public testing::Test {
protected:
    // The tests' own user: a configuration folder, or a registry key, of their own.
    void SetUp() override { test_platform::ClearPortStore(); }
    void TearDown() override { test_platform::ClearPortStore(); }
};

// A text and a number live side by side, each under its own name.
TEST_F(SettingsStore, TextsAndNumbersKeepTheirNamesAndKinds) {
    std::string text = "untouched";
    std::uint32_t number = 5;
    EXPECT_FALSE(CSettingsStore::LoadText("record folder", &text));
    EXPECT_FALSE(CSettingsStore::LoadNumber("port", &number));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(number, 5u);

    // The longest text it holds, whole: not a byte cut for a terminator.
    const std::string folder = std::string(CSettingsStore::kTextLimit, 'f');
    ASSERT_EQ(CSettingsStore::SaveText("record folder", folder).detail, "");
    ASSERT_EQ(CSettingsStore::SaveNumber("port", 4294967295u).detail, "");
    ASSERT_TRUE(CSettingsStore::LoadText("record folder", &text));
    EXPECT_EQ(text, folder);
    ASSERT_TRUE(CSettingsStore::LoadNumber("port", &number));
    EXPECT_EQ(number, 4294967295u);
    // Out of the port's range: the setting makes it nothing, the store keeps it.
    EXPECT_EQ(CPortSetting().Load(), 0);

    ASSERT_EQ(CSettingsStore::SaveText("record folder", "C:\\logs").detail, "");
    ASSERT_TRUE(CSettingsStore::LoadText("record folder", &text));
    EXPECT_EQ(text, "C:\\logs");
}

}  // namespace
