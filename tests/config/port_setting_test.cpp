#include <gtest/gtest.h>

#include "config/port_setting.h"
#include "tests/support/test_platform.h"

namespace {

class PortSetting : public testing::Test {
protected:
    void SetUp() override { test_platform::ClearPortStore(); }
    void TearDown() override { test_platform::ClearPortStore(); }

    static int Probe(const std::vector<std::string>& arguments) {
        return test_platform::Run(test_platform::HelperPath("port_setting_probe"), arguments);
    }

    CPortSetting setting;
};

TEST_F(PortSetting, FirstStartLoadsNothing) {
    EXPECT_EQ(setting.Load(), 0);
}

TEST_F(PortSetting, RoundTripAcrossProcesses) {
    ASSERT_EQ(Probe({"save", "9"}), 0);
    EXPECT_EQ(setting.Load(), 9);
    ASSERT_EQ(setting.Save(100).detail, "");
    EXPECT_EQ(Probe({"load"}), 100);
    ASSERT_EQ(setting.Save(1).detail, "");
    EXPECT_EQ(Probe({"load"}), 1);
}

TEST_F(PortSetting, LatestSaveWins) {
    ASSERT_EQ(setting.Save(7).detail, "");
    ASSERT_EQ(setting.Save(12).detail, "");
    EXPECT_EQ(setting.Load(), 12);
}

}  // namespace
