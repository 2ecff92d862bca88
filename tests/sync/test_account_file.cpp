// The saved account on the disk: read back as written, and kept whole when a write fails.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "sync/account_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Files of this process may grow to `bytes` only while it lives: a write past that fails part
// way, as on a full disk, instead of killing the test with SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _saved;
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("no file size limit");
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _saved{};
    void (*_signal)(int);
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(AccountFile, ReadsBackWhatWasWrittenLastAndNothingElseLiesBeside) {
    TempDir dir;
    const fs::path data = dir.path() / "not yet made";
    EXPECT_FALSE(read_account(data));
    write_account(data, {"https://dav.example/", "reader"});
    write_account(data, {"https://other.example/dav/", "näher"});
    const auto account = read_account(data);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->server, "https://other.example/dav/");
    EXPECT_EQ(account->user, "näher");
    EXPECT_EQ(names_in(data), std::vector<std::string>{ACCOUNT_FILE_NAME});
}

// A crash or a full disk in the middle of saving must never cost the account that was saved.
TEST(AccountFile, AWriteThatFailsPartWayKeepsTheSavedAccountWholeAndLeavesNothingBeside) {
    TempDir dir;
    write_account(dir.path(), {"https://dav.example/", "reader"});
    const std::string saved = read_file(dir.path() / ACCOUNT_FILE_NAME);
    {
        const FileSizeLimit limit(16);  // a few bytes of the new account's text
        EXPECT_THROW(write_account(dir.path(), {"https://other.example/dav/", "someone else"}),
                     std::runtime_error);
    }
    EXPECT_EQ(read_file(dir.path() / ACCOUNT_FILE_NAME), saved);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{ACCOUNT_FILE_NAME});
    const auto account = read_account(dir.path());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user, "reader");
}

}  // namespace
}  // namespace parchway
