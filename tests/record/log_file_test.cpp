#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "record/frame_writer.h"
#include "record/log_file.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogFileOpen : public testing::Test {
protected:
    void SetUp() override {
        folder =
            fs::temp_directory_path() /
            ("nimla-log-file-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
             "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// A log that is refused says why and of what kind, and leaves what was there as it
// was; one that opens starts with the header exactly once.
TEST_F(LogFileOpen, RefusesWhatIsNotItsToWriteAndSaysWhy) {
    using EKind = CFailure::EKind;
    const std::string header = CFrameWriter::CsvHeader();
    struct {
        const char* name;
        const char* existing;  // what the file holds before, null when there is none
        bool append;
        bool directory;
        EKind kind;
        const char* detailEnd;  // how the detail ends; "" when it opens
        const char* after;      // what the file holds after; null for the header alone
    } const cases[] = {
        {"new file", nullptr, false, false, EKind::None, "", nullptr},
        {"new file with append", nullptr, true, false, EKind::None, "", nullptr},
        {"existing without append", "x\n", false, false, EKind::Refused,
         " exists; give --append to add rows to it", "x\n"},
        {"other file with append", "x\n", true, false, EKind::Refused,
         " does not start with the header of a Nimla log; left as it is", "x\n"},
        {"empty file with append", "", true, false, EKind::None, "", nullptr},
        {"a folder", nullptr, true, true, EKind::Refused,
         " is a directory; give the name of a file", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "log.csv";
        fs::remove_all(path);
        if (c.directory) {
            fs::create_directory(path);
        } else if (c.existing != nullptr) {
            std::ofstream(path, std::ios::binary) << c.existing;
        }
        CLogFile log;
        const CFailure failure = log.Open(path.string(), c.append);
        const bool opened = !failure.Failed();
        EXPECT_EQ(opened, c.kind == EKind::None);
        EXPECT_EQ(failure.kind, c.kind) << failure.detail;
        EXPECT_EQ(failure.detail, c.kind == EKind::None ? "" : path.string() + c.detailEnd);
        EXPECT_EQ(log.Stream() != nullptr, opened);
        log = CLogFile();
        if (!c.directory) {
            EXPECT_EQ(ReadFile(path), c.after != nullptr ? c.after : header);
        }
    }
}

// A log in a folder that is not there: NotThere, with the C library's words.
TEST_F(LogFileOpen, MissingFolderIsNotThere) {
    const fs::path path = folder / "no such folder" / "log.csv";
    CLogFile log;
    CFailure failure;
    EXPECT_TRUE((failure = log.Open(path.string(), false)).Failed());
    EXPECT_EQ(failure.kind, CFailure::EKind::NotThere) << failure.detail;
    EXPECT_EQ(failure.detail.rfind("cannot create " + path.string() + ": ", 0), 0u)
        << failure.detail;
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

}  // namespace
