#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_platform.h"
#include "web/users_file.h"

namespace {

// The users file holds password hashes: one that others may read is refused, as ssh
// refuses a private key, with how to mend it; a written one is its owner's alone.
TEST(UsersFilePosix, OnlyTheOwnersFileIsReadAndAWrittenOneStaysSo) {
    const std::string folder = test_platform::MakeTempFolder();
    const std::string path = folder + "/users";
    ASSERT_FALSE(users_file::Write(path, "ada:admin:x\n").Failed());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text;
    EXPECT_FALSE(users_file::Read(path, &text).Failed());
    EXPECT_EQ(text, "ada:admin:x\n");
    for (const mode_t mode : {0640, 0604, 0620, 0660}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        const CFailure failure = users_file::Read(path, &text);
        EXPECT_EQ(failure.kind, CFailure::EKind::Refused) << std::oct << mode;
        EXPECT_NE(failure.detail.find("chmod 600 " + path), std::string::npos) << failure.detail;
    }
    // Written again, it is private again, and what was there is replaced whole.
    ASSERT_FALSE(users_file::Write(path, "vic:viewer:y\n").Failed());
    EXPECT_FALSE(users_file::Read(path, &text).Failed());
    EXPECT_EQ(text, "vic:viewer:y\n");
    EXPECT_EQ(users_file::Read(folder + "/none", &text).kind, CFailure::EKind::NotThere);
    test_platform::Run("/bin/rm", {"-rf", folder});
}

}  // namespace
