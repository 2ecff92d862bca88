// The whole program against the local publishing server: the page supply runs before the window,
// so a run without a display shows what it did to the cache and then fails at the window.
#include <sys/wait.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page/stamp.hpp"
#include "page_files.hpp"
#include "publish_server.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::page_stamped;
using testing::read_file;
using testing::TempDir;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program without a display, with the two variables that steer the page supply.
ProgramRun run_program(const fs::path& dir, const std::string& page_url) {
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY PARCHWAY_PAGE_URL='" + page_url +
                                "' LOCALAPPDATA='" + (dir / "local").string() + "' timeout 60 '" +
                                std::string(PARCHWAY_PROGRAM) + "' >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

TEST(Program, NewerPublishedPageIsCachedBeforeTheWindowOpens) {
    const TempDir dir;
    const fs::path shipped = fs::path(PARCHWAY_PROGRAM).parent_path() / "parchway.html";
    const std::string shipped_stamp = build_id_of(shipped);
    ASSERT_FALSE(shipped_stamp.empty()) << "the built page carries no stamp: " << shipped;

    // A proper extension of a stamp sorts above it.
    const std::string published = page_stamped(shipped_stamp + "-next");
    fakes::PublishServer server;
    server.route("/download/parchway.html", fakes::page_route(published));
    const fs::path cached = dir.path() / "local" / "Parchway" / "parchway.html";

    const ProgramRun first = run_program(dir.path(), server.url("/download/parchway.html"));
    EXPECT_EQ(read_file(cached), published);
    EXPECT_EQ(first.out, "");
    // It got past the page (neither a missing page nor a hang) and stopped only at the window.
    EXPECT_NE(first.status, 0);
    EXPECT_NE(first.status, 124) << "timed out";
    EXPECT_THAT(first.err, Not(HasSubstr("is missing from")));
    ASSERT_EQ(server.requests().size(), 1u);

    // Offline (an empty address), the next start keeps the cached page and says why once.
    const ProgramRun second = run_program(dir.path(), "");
    EXPECT_EQ(read_file(cached), published);
    EXPECT_EQ(second.out, "update check skipped: no address to download the page from\n");
    EXPECT_THAT(second.err, Not(HasSubstr("is missing from")));
}

}  // namespace
}  // namespace parchway
