// The whole program against the local publishing server: the page supply runs before the window,
// so a run without a display shows what it did to the cache and then fails at the window.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page/stamp.hpp"
#include "page_files.hpp"
#include "page_keys.hpp"
#include "publish_server.hpp"
#include "tests/support/child_process.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::page_stamped;
using testing::read_file;
using testing::TempDir;
using testing::TestKey;
using testing::write_file;

// The key the build signed its page with (PARCHWAY_PAGE_SIGNING_KEY), or empty: then the
// program opens pages unchecked and says so.
const std::string SIGNING_KEY = PARCHWAY_TEST_SIGNING_KEY;
bool keyed() { return !SIGNING_KEY.empty(); }

// A page as the publisher would put it up for this build: signed when the build has a key.
std::string as_published(const std::string& page) {
    return keyed() ? TestKey(read_file(SIGNING_KEY)).sign(page) : page;
}

// The warning a build without a key gives on standard error; standard output never holds it.
const std::string UNCHECKED = "page signatures are not checked: this build has no publisher's key";

// What the program says about signatures at start: standard error carries the warning of a build
// without a key (once), standard output only the update check's line.
void expect_signature_notice(const testing::Outcome& run) {
    EXPECT_THAT(run.out, Not(HasSubstr(UNCHECKED)));
    if (keyed()) EXPECT_THAT(run.err, Not(HasSubstr(UNCHECKED)));
    else
        EXPECT_THAT(run.err, HasSubstr(UNCHECKED + "\n"));
}

// Above the stamp of any build made before this run, in the build's own form, and within the
// lead on this computer's clock that a stamp may have.
const std::string LATER_STAMP = stamp_at(std::chrono::system_clock::now() + std::chrono::hours(1));

// Runs the program without a display, with the two variables that steer the page supply.
testing::Outcome run_program(const fs::path& dir, const std::string& page_url,
                             const std::string& program = PARCHWAY_PROGRAM) {
    return testing::run({program,
                         {},
                         {{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"PARCHWAY_PAGE_URL", page_url},
                          {"LOCALAPPDATA", (dir / "local").string()}}});
}

TEST(Program, NewerPublishedPageIsCachedBeforeTheWindowOpens) {
    const TempDir dir;
    const fs::path shipped = fs::path(PARCHWAY_PROGRAM).parent_path() / "parchway.html";
    const std::string shipped_stamp = build_id_of(shipped);
    ASSERT_FALSE(shipped_stamp.empty()) << "the built page carries no stamp: " << shipped;

    ASSERT_TRUE(stamp_newer(LATER_STAMP, shipped_stamp));
    const std::string published = as_published(page_stamped(LATER_STAMP));
    fakes::PublishServer server;
    server.route("/download/parchway.html", fakes::page_route(published));
    const fs::path cached = dir.path() / "local" / "Parchway" / "parchway.html";

    const testing::Outcome first = run_program(dir.path(), server.url("/download/parchway.html"));
    EXPECT_EQ(read_file(cached), published);
    EXPECT_EQ(first.out, "");
    expect_signature_notice(first);
    // It got past the page (neither a missing page nor a hang) and stopped only at the window.
    EXPECT_NE(first.exit_status, 0) << describe(first);
    EXPECT_FALSE(first.timed_out) << describe(first);
    EXPECT_THAT(first.err, Not(HasSubstr("is missing from")));
    ASSERT_EQ(server.requests().size(), 1u);

    // Offline (an empty address), the next start keeps the cached page and says why once.
    const testing::Outcome second = run_program(dir.path(), "");
    EXPECT_EQ(read_file(cached), published);
    EXPECT_EQ(second.out, "update check skipped: no address to download the page from\n");
    expect_signature_notice(second);
    EXPECT_THAT(second.err, Not(HasSubstr("is missing from")));
}

TEST(Program, WithAKeyOnlyThePublishersPageIsCached) {
    if (!keyed()) GTEST_SKIP() << "this build has no signing key (PARCHWAY_PAGE_SIGNING_KEY)";
    const TempDir dir;
    fakes::PublishServer server;
    server.route("/download/parchway.html", fakes::page_route(page_stamped(LATER_STAMP)));
    const testing::Outcome run = run_program(dir.path(), server.url("/download/parchway.html"));
    EXPECT_EQ(run.out,
              "update check skipped: the downloaded page is refused: it carries no publisher's "
              "signature\n");
    EXPECT_FALSE(fs::exists(dir.path() / "local" / "Parchway" / "parchway.html"));
    EXPECT_THAT(run.err, Not(HasSubstr("is missing from")));
}

// The program beside a shipped page that is not the one its build signed: it does not open it.
TEST(Program, WithAKeyAShippedPageThatFailsTheCheckIsNotOpened) {
    if (!keyed()) GTEST_SKIP() << "this build has no signing key (PARCHWAY_PAGE_SIGNING_KEY)";
    const TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    fs::copy_file(PARCHWAY_PROGRAM, app / "parchway");
    std::string page = read_file(fs::path(PARCHWAY_PROGRAM).parent_path() / "parchway.html");
    page.replace(page.find("<title>"), 7, "<title >");
    write_file(app / "parchway.html", page);
    const testing::Outcome run = run_program(dir.path(), "", (app / "parchway").string());
    EXPECT_EQ(run.exit_status, 1) << describe(run);
    EXPECT_EQ(run.out, (app / "parchway.html").string() +
                           " is not used: its signature does not match its text\n"
                           "update check skipped: no address to download the page from\n");
    EXPECT_THAT(run.err, Not(HasSubstr("display")));
}

}  // namespace
}  // namespace parchway
