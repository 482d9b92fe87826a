#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <ostream>
#include <string>

#include "config/port_setting.h"
#include "config/config_folder.h"
#include "tests/support/escaped.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_platform.h"

namespace {

std::string ValueFile() {
    return NimlaConfigFolder() + "/port";
}

void WriteValueFile(const std::string& text) {
    test_platform::Run("/bin/mkdir", {"-p", NimlaConfigFolder()});
    std::ofstream(ValueFile(), std::ios::binary) << text;
}

// What the store has left in the folder: the value and any temporaries.
std::vector<std::string> StoreFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(NimlaConfigFolder().c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("port", 0) == 0 && name != "ports") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

struct StoredCase {
    const char* name;
    std::string content;
    int loads;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name << " <" << Escaped(c.content) << ">";
}

class StoredValue : public testing::TestWithParam<StoredCase> {};

// Only what Save writes, a number from 1 to 100, is a port; anything else is nothing.
TEST_P(StoredValue, LoadsOnlyAPortNumber) {
    WriteValueFile(GetParam().content);
    CPortSetting setting;
    EXPECT_EQ(setting.Load(), GetParam().loads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredValue,
    testing::Values(StoredCase{"saved_form", "7\n", 7}, StoredCase{"no_newline", "100", 100},
                    StoredCase{"lowest", "1\n", 1}, StoredCase{"zero", "0\n", 0},
                    StoredCase{"above_range", "101\n", 0}, StoredCase{"wide", "300\n", 0},
                    StoredCase{"seven_past_the_int", "4294967303\n", 0},
                    StoredCase{"negative", "-5\n", 0}, StoredCase{"empty", "", 0},
                    StoredCase{"text", "abc\n", 0}, StoredCase{"trailing_junk", "7x\n", 0},
                    StoredCase{"two_lines", "7\n8\n", 0}));

TEST(PortSettingPosix, SaveWritesTheWholeValueAndNoTemporary) {
    CPortSetting setting;
    ASSERT_EQ(setting.Save(42).detail, "");
    EXPECT_EQ(test_platform::ReadAll(ValueFile()), "42\n");
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"port"});
}

// A save never rewrites the file in place, so that a crash mid-write cannot lose the
// value: a descriptor open on the old file still reads the old value, and the file
// is a new one. Root sees this as any user does.
TEST(PortSettingPosix, SaveReplacesTheFileWhole) {
    CPortSetting setting;
    ASSERT_EQ(setting.Save(7).detail, "");
    struct stat before {};
    ASSERT_EQ(stat(ValueFile().c_str(), &before), 0);
    const int old = ::open(ValueFile().c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ASSERT_EQ(setting.Save(12).detail, "");
    char text[8] = {};
    EXPECT_EQ(::pread(old, text, sizeof text - 1, 0), 2);
    ::close(old);
    EXPECT_STREQ(text, "7\n");
    struct stat after {};
    ASSERT_EQ(stat(ValueFile().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(setting.Load(), 12);
}

// The folder cannot be written by the user: Save says so and the old value stays.
TEST(PortSettingPosix, UnwritableFolderKeepsTheOldValue) {
    CPortSetting setting;
    ASSERT_EQ(setting.Save(7).detail, "");
    const std::string folder = NimlaConfigFolder();
    bool saved = true;
    if (geteuid() == 0) {
        // Root writes anywhere: try as an unprivileged user in a child process.
        const std::string parent = folder.substr(0, folder.find_last_of('/'));
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(3);
            }
            CPortSetting other;
            _exit(other.Save(12).kind == CFailure::EKind::Refused ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
        saved = WEXITSTATUS(status) == 0;
    } else {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        const CFailure failure = setting.Save(12);
        chmod(folder.c_str(), 0700);
        saved = failure.kind != CFailure::EKind::Refused;
        EXPECT_NE(failure.detail.find(ValueFile()), std::string::npos) << failure.detail;
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(setting.Load(), 7);
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"port"});
}

// A save that fails after it made its temporary file (here the rename, over a folder
// that stands where the value goes) takes the temporary away again.
TEST(PortSettingPosix, FailedSaveLeavesNoTemporary) {
    test_platform::ClearPortStore();
    ASSERT_EQ(test_platform::Run("/bin/mkdir", {"-p", ValueFile() + "/in-the-way"}), 0);
    CPortSetting setting;
    EXPECT_TRUE(setting.Save(12).Failed());
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{"port"}) << "the folder alone";
    ASSERT_EQ(test_platform::Run("/bin/rm", {"-rf", ValueFile()}), 0);
    EXPECT_EQ(setting.Save(12).detail, "");
    EXPECT_EQ(setting.Load(), 12);
}

TEST(PortSettingPosix, FolderIsMadeWhenMissing) {
    const std::string top = test_platform::MakeTempFolder();
    {
        const CScopedEnv config("XDG_CONFIG_HOME", top + "/a/b");
        CPortSetting setting;
        EXPECT_EQ(setting.Save(5).detail, "");
        EXPECT_EQ(setting.Load(), 5);
    }
    test_platform::Run("/bin/rm", {"-rf", top});
}

}  // namespace
