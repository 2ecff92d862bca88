#include "page/newest_page.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/utf8_path.hpp"
#include "page_files.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using testing::page_stamped;
using testing::page_with_line;
using testing::read_file;
using testing::stamp_no;
using testing::TempDir;
using testing::write_file;

// Why a read-only folder would not stop a write here, or empty when it would.
std::string permissions_do_not_bind() {
#ifdef _WIN32
    return "a read-only attribute does not stop writes into a Windows folder";
#else
    // Root passes the permission checks, so a write meant to fail would succeed and the test would
    // fail for no good reason.
    return geteuid() == 0 ? "permissions do not bind root" : "";
#endif
}

// The shipped page, the cache folder and a download that answers from memory.
class NewestPage : public ::testing::Test {
protected:
    fs::path shipped() const { return dir_.path() / "share" / "parchway.html"; }
    // Two levels below the temporary folder, so that tests can block or lock the parent as well as
    // the folder itself.
    fs::path cache_dir() const { return dir_.path() / "local" / "Parchway"; }
    fs::path cached() const { return cache_dir() / "parchway.html"; }
    // The start of every temporary file's path; each write adds its own process id and random part.
    std::string temporary_prefix() const { return (cache_dir() / "parchway.html.new-").string(); }
    // Files and folders in the cache folder named like a temporary file, of this or an older
    // version.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error code, a missing folder gives an empty walk instead of an exception, so the
        // list is simply empty.
        for (const auto& entry : fs::directory_iterator(cache_dir(), ec))
            if (entry.path().filename().string().starts_with("parchway.html.new"))
                names.push_back(entry.path().filename().string());
        // A folder is walked in no set order; sorting lets tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Serves `body` as the downloaded page.
    void publish(std::string body) {
        // The body is kept in the function and copied out on each call, so several runs can get
        // the same page. The address is noted for the test that checks it.
        fetch_ = [this, body = std::move(body)](const std::string& url) {
            fetched_url_ = url;
            return body;
        };
    }
    void publish_failure(std::string reason) {
        fetch_ = [reason = std::move(reason)](const std::string&) -> std::string {
            // newest_page is expected to catch this and put the reason after "update check
            // skipped: ".
            throw std::runtime_error(reason);
        };
    }

    std::string run() {
        PageSupply supply;
        supply.shipped = shipped();
        supply.cache_dir = cache_dir();
        supply.url = "https://publish.test/download/parchway.html";
        supply.fetch = fetch_;
        supply.out = &out_;
        supply.clock = [] { return NOW; };
        return newest_page(supply);
    }

    std::string printed() const { return out_.str(); }

    // This computer's clock in these cases: after every build stamp the tables use but the
    // far-future ones.
    static constexpr std::chrono::sys_seconds NOW{
        std::chrono::sys_days{std::chrono::year{2028} / 1 / 1}};

    TempDir dir_;
    // Until a test publishes something the download fails, so tests about pages on disk need no
    // setup for it.
    Fetch fetch_ = [](const std::string&) -> std::string { throw std::runtime_error("offline"); };
    std::string fetched_url_;
    std::ostringstream out_;
};

TEST_F(NewestPage, NoCacheAndNoServerGivesShippedPageAndOneSkipLine) {
    write_file(shipped(), page_stamped(stamp_no(5)));
    publish_failure("Could not resolve host: publish.test");
    EXPECT_EQ(run(), shipped().string());
    EXPECT_EQ(printed(), "update check skipped: Could not resolve host: publish.test\n");
    // A failed download must not leave an empty cache folder behind.
    EXPECT_FALSE(fs::exists(cache_dir()));
}

// A folder named in a script outside the system's code page (any name on Windows, where narrow
// text would be the ANSI code page): the chosen path and the skip lines are UTF-8 and name it.
TEST(NewestPageFolder, NamedOutsideTheCodePageIsChosenAndNamedInUtf8) {
    TempDir dir;
    const fs::path base = dir.path() / path_from_utf8("Βιβλία 本棚");
    // Both pages carry the same stamp, a tie the shipped page would win. The added text makes the
    // check refuse it, so the cached page is chosen and the skip line has to name the shipped
    // path.
    write_file(base / "share" / "parchway.html", page_stamped(stamp_no(1)) + "tampered");
    write_file(base / "local" / "Parchway" / "parchway.html", page_stamped(stamp_no(1)));
    std::ostringstream out;
    PageSupply supply;
    supply.shipped = base / "share" / "parchway.html";
    supply.cache_dir = base / "local" / "Parchway";
    supply.url = "https://publish.test/download/parchway.html";
    supply.fetch = [](const std::string&) -> std::string { throw std::runtime_error("offline"); };
    // A returned text is the reason for refusing a page; nullopt accepts it.
    supply.check = [](std::string_view text) -> std::optional<std::string> {
        if (text.ends_with("tampered")) return "its signature does not match its text";
        return std::nullopt;
    };
    supply.out = &out;
    const std::string chosen = newest_page(supply);
    // The chosen path comes back as UTF-8 text, so it is turned into a path again before
    // comparing.
    EXPECT_EQ(path_from_utf8(chosen), supply.cache_dir / "parchway.html");
    EXPECT_NE(chosen.find("Βιβλία 本棚"), std::string::npos) << chosen;
    EXPECT_NE(out.str().find(utf8_of(supply.shipped) + " is not used: "), std::string::npos)
        << out.str();
}

struct ChoiceCase {
    const char* name;
    std::optional<std::string> shipped;  // nullopt: no shipped file
    std::optional<std::string> cached;   // nullopt: no cached file
    bool cached_wins;
};
// Failure output names the case instead of dumping its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PageChoice : public NewestPage, public ::testing::WithParamInterface<ChoiceCase> {};

// The download stays at its failing default, so the choice is between the copies on disk alone and
// the one skip line is the same in each case. Without any usable copy the shipped path is
// returned, even when no file is there.
TEST_P(PageChoice, PicksTheCopyWithTheGreaterStamp) {
    const ChoiceCase& c = GetParam();
    if (c.shipped) write_file(shipped(), *c.shipped);
    if (c.cached) write_file(cached(), *c.cached);
    EXPECT_EQ(run(), c.cached_wins ? cached().string() : shipped().string());
    EXPECT_EQ(printed(), "update check skipped: offline\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageChoice,
    ::testing::Values(
        ChoiceCase{"same_stamp_keeps_shipped", page_stamped(stamp_no(7)), page_stamped(stamp_no(7)),
                   false},
        ChoiceCase{"newer_cached_wins", page_stamped(stamp_no(7)), page_stamped(stamp_no(8)), true},
        ChoiceCase{"newer_shipped_wins", page_stamped(stamp_no(8)), page_stamped(stamp_no(7)),
                   false},
        ChoiceCase{"a_later_day_wins", page_stamped("20261214T235959Z"),
                   page_stamped("20261215T000000Z"), true},
        // Only the build's own stamps count: text that merely sorts high is no stamp at all.
        ChoiceCase{"text_stamp_counts_as_none", page_stamped(stamp_no(7)), page_stamped("zzzz"),
                   false},
        ChoiceCase{"stamp_beyond_the_form_counts_as_none", page_stamped(stamp_no(7)),
                   page_stamped("20261214T000008Zz"), false},
        ChoiceCase{"impossible_date_counts_as_none", page_stamped(stamp_no(7)),
                   page_stamped("20261399T000000Z"), false},
        ChoiceCase{"text_stamp_loses_even_to_an_unstamped_shipped_page",
                   page_stamped("__BUILD_ID__"), page_stamped("zzzz"), false},
        // A cached page stamped ahead of the clock would stay newest for ever.
        ChoiceCase{"far_future_cached_is_not_preferred", page_stamped(stamp_no(7)),
                   page_stamped("99991231T235959Z"), false},
        ChoiceCase{"cached_over_a_day_ahead_is_not_preferred", page_stamped(stamp_no(7)),
                   page_stamped("20280102T000001Z"), false},
        ChoiceCase{"cached_a_day_ahead_is_preferred", page_stamped(stamp_no(7)),
                   page_stamped("20280102T000000Z"), true},
        ChoiceCase{"far_future_cached_loses_to_a_missing_shipped_page", std::nullopt,
                   page_stamped("99991231T235959Z"), false},
        ChoiceCase{"text_stamped_shipped_page_loses_to_a_stamped_cache", page_stamped("zzzz"),
                   page_stamped(stamp_no(1)), true},
        ChoiceCase{"placeholder_cached_and_shipped_missing", std::nullopt,
                   page_stamped("__BUILD_ID__"), false},
        ChoiceCase{"stamped_cached_and_shipped_missing", std::nullopt, page_stamped(stamp_no(1)),
                   true},
        ChoiceCase{"stamped_cached_and_shipped_unstamped", page_stamped("__BUILD_ID__"),
                   page_stamped(stamp_no(1)), true},
        ChoiceCase{"unreadable_cached_counts_as_unstamped", page_stamped(stamp_no(1)),
                   std::string("\xFF\xFE"), false},
        ChoiceCase{"nothing_on_disk", std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& tp) { return std::string(tp.param.name); });

// What happens to a downloaded page, against a shipped page stamped stamp_no(9) and no cached page.
struct DownloadCase {
    const char* name;
    std::string body;
    bool accepted;
    // The exact output. An empty text means the page was taken or passed over in silence; some
    // refusals print a line.
    std::string printed;
};
// Failure output names the case instead of dumping its bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

std::string tail_of(std::size_t code_points) {
    // Two-byte characters, so that counting bytes instead of code points shows.
    std::string tail;
    // Each turn adds one code point of two bytes, so 1993 code points take 3986 bytes.
    for (std::size_t i = 0; i < code_points; ++i) tail += "\xC3\xA9";
    return tail;
}

// "</html>" followed by text so that the tag begins `before_end` code points before the end.
std::string closing_at(std::size_t before_end) {
    // The tag itself has 7 characters, so closing_at(2000) adds 1993 more and the tag begins 2000
    // from the end, or 3993 counted in bytes. before_end must be at least 7, or the unsigned
    // subtraction wraps round.
    return "<html>\nconst BUILD_ID = '20261214T000010Z';\n<body></body>\n</html>" +
           tail_of(before_end - 7);
}

class Download : public NewestPage, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Download, IsAcceptedOnlyWhenStampedNewerAndWhole) {
    const DownloadCase& c = GetParam();
    // The page to beat is 20261214T000009Z; the bodies in the table are stamped around it.
    write_file(shipped(), page_stamped(stamp_no(9)));
    publish(c.body);
    const std::string chosen = run();
    EXPECT_EQ(printed(), c.printed);
    if (c.accepted) {
        EXPECT_EQ(chosen, cached().string());
        // The cached file must hold the whole body, not just a page with the right stamp.
        EXPECT_EQ(read_file(cached()), c.body);
    } else {
        EXPECT_EQ(chosen, shipped().string());
        EXPECT_FALSE(fs::exists(cached()));
        // This also holds when the folder is missing, so the check on the folder itself below is
        // the stricter one.
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        // The folder is made only for an accepted page.
        EXPECT_FALSE(fs::exists(cache_dir()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Download,
    ::testing::Values(
        DownloadCase{"newer_is_accepted", page_stamped(stamp_no(10)), true, ""},
        DownloadCase{"older_is_not_accepted", page_stamped(stamp_no(8)), false, ""},
        DownloadCase{"equal_stamp", page_stamped(stamp_no(9)), false, ""},
        DownloadCase{"placeholder", page_stamped("__BUILD_ID__"), false, ""},
        DownloadCase{"no_stamp_line", "<html><body></body></html>\n", false, ""},
        DownloadCase{
            "first_of_two_stamp_lines_counts_older",
            "const BUILD_ID = '20261214T000008Z';\nconst BUILD_ID = '20271214T000000Z';\n</html>",
            false, ""},
        DownloadCase{
            "first_of_two_stamp_lines_counts_newer",
            "const BUILD_ID = '20271214T000000Z';\nconst BUILD_ID = '20261214T000008Z';\n</html>",
            true, ""},
        DownloadCase{"cr_line_ends", "<html>\rconst BUILD_ID = '20271214T000000Z';\r</html>\r",
                     true, ""},
        DownloadCase{
            "stamp_line_without_quotes", page_with_line("const BUILD_ID = z;"), false,
            "update check skipped: the downloaded page's stamp line holds no single quote\n"},
        // A stamp outside the build's form would sort above every later build for ever.
        DownloadCase{"text_stamp", page_stamped("zzzz"), false,
                     "update check skipped: the downloaded page's stamp is not a build stamp "
                     "(YYYYMMDDTHHMMSSZ)\n"},
        DownloadCase{"stamp_with_more_after_it", page_stamped("20271214T000000Z-next"), false,
                     "update check skipped: the downloaded page's stamp is not a build stamp "
                     "(YYYYMMDDTHHMMSSZ)\n"},
        // One far-future stamp would keep every later build out of the cache.
        DownloadCase{"stamp_far_ahead_of_the_clock", page_stamped("99991231T235959Z"), false,
                     "update check skipped: the downloaded page's stamp 99991231T235959Z lies "
                     "more than a day ahead of this computer's clock\n"},
        DownloadCase{"stamp_over_a_day_ahead", page_stamped("20280102T000001Z"), false,
                     "update check skipped: the downloaded page's stamp 20280102T000001Z lies "
                     "more than a day ahead of this computer's clock\n"},
        DownloadCase{"stamp_a_day_ahead", page_stamped("20280102T000000Z"), true, ""},
        DownloadCase{"closing_tag_exactly_2000_before_end", closing_at(2000), true, ""},
        DownloadCase{"closing_tag_2001_before_end", closing_at(2001), false, ""},
        DownloadCase{"short_page_searched_whole", "const BUILD_ID = '20271214T000000Z';</html>",
                     true, ""},
        DownloadCase{"closing_tag_in_capitals",
                     "<HTML>\nconst BUILD_ID = '20271214T000000Z';\n</HTML>\n", false, ""},
        DownloadCase{"truncated_without_closing_tag",
                     "<html>\nconst BUILD_ID = '20271214T000000Z';\n<body><p>Par", false, ""}),
    [](const ::testing::TestParamInfo<DownloadCase>& tp) { return std::string(tp.param.name); });

// A text stamp in the cache never blocks a real build from the server, however high it sorts.
TEST_F(NewestPage, TextStampedCacheIsReplacedByAnyBuild) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // As plain text "zzzz" sorts above any stamp that starts with a digit, so a bare text
    // comparison would keep this page.
    write_file(cached(), page_stamped("zzzz"));
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(2)));
    EXPECT_EQ(printed(), "");
}

// A cache that an earlier version pinned with a far-future stamp takes the next genuine build.
TEST_F(NewestPage, FarFutureCachedPageIsReplacedByTheNextBuild) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    write_file(cached(), page_stamped("99991231T235959Z"));
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(2)));
    EXPECT_EQ(printed(), "");
}

TEST_F(NewestPage, FetchesTheGivenAddress) {
    // With no page on disk, the call depends on nothing but the supply's address.
    publish(page_stamped(stamp_no(1)));
    run();
    EXPECT_EQ(fetched_url_, "https://publish.test/download/parchway.html");
}

TEST_F(NewestPage, UndecodableBytesBecomeReplacementCharactersInTheCache) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // \xFF can never occur in UTF-8, and \xE2\x82 is a three-byte character cut off after two;
    // each becomes one replacement character. The literal is split because the b after \xFF would
    // otherwise be read as another hex digit.
    publish(
        "<html>\nconst BUILD_ID = '20261214T000002Z';\n<p>a\xFF"
        "b\xE2\x82</p>\n</html>\n");
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()),
              "<html>\nconst BUILD_ID = '20261214T000002Z';\n<p>a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD</p>\n</html>\n");
    EXPECT_EQ(printed(), "");
}

TEST_F(NewestPage, DownloadIsComparedWithTheBestPageNotTheShippedOne) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    write_file(cached(), page_stamped(stamp_no(3)));
    // Stamp 2 is newer than the shipped 1 but older than the cached 3, so a comparison with the
    // shipped page would wrongly replace the cache.
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(3)));

    // Stamp 4 beats the cached 3, which shows that the first run kept the page for its age and not
    // because the cache could not be replaced.
    publish(page_stamped(stamp_no(4)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(4)));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// What a killed earlier start left behind, or an older version's fixed temporary name taken by a
// folder, is neither read nor in the way: each write has a file of its own.
TEST_F(NewestPage, LeftoverTemporaryFilesAreNotInTheWay) {
    write_file(cached(), page_stamped(stamp_no(1)));
    // Named like a temporary file and far longer than a page, so its text would show if it were
    // reused or only partly overwritten.
    write_file(cache_dir() / "parchway.html.new-1-0000000000000000", std::string(100000, 'x'));
    fs::create_directories(cache_dir() / "parchway.html.new");
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(2)));
    EXPECT_EQ(printed(), "");
    // Both leftovers are still there and nothing was added: the update's own temporary file was
    // renamed into place, and it cleaned up no one else's.
    EXPECT_EQ(temporaries(), (std::vector<std::string>{"parchway.html.new",
                                                       "parchway.html.new-1-0000000000000000"}));
}

// Each file operation of the update can fail; each leaves the page on disk as it was.
TEST_F(NewestPage, FailedFolderCreationKeepsThePageOnDisk) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // A plain file stands where the cache folder's parent belongs, so no folder can be created
    // below it.
    write_file(cache_dir().parent_path(), "a file where the folder's base should be");
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), shipped().string());
    const std::string line = printed();
    // The text after the colon comes from the system and varies, so only the part before it is
    // compared.
    EXPECT_TRUE(line.starts_with("update check skipped: cannot create folder '" +
                                 cache_dir().string() + "': "))
        << line;
    // The system's message must not break the line: one failure, one line.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(NewestPage, FailedRenameKeepsWhatIsThere) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // This makes a folder with something in it at the cached page's path. A file cannot be renamed
    // over it, while creating and writing the temporary file still work.
    write_file(cached() / "occupied", "a folder in the cached page's place");
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), shipped().string());
    const std::string line = printed();
    // The temporary name ends in a process id and a random part, so only its fixed start can be
    // compared.
    EXPECT_TRUE(line.starts_with("update check skipped: cannot rename '" + temporary_prefix()))
        << line;
    EXPECT_NE(line.find("' to '" + cached().string() + "': "), std::string::npos) << line;
    EXPECT_TRUE(fs::is_directory(cached()));
    // The page written for the rename is removed again.
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(NewestPage, ReadOnlyCacheFolderKeepsTheCachedPageByteIdentical) {
    if (const auto why = permissions_do_not_bind(); !why.empty())
        GTEST_SKIP() << why << "; the cases above cover it";
    // The tail sets this page apart from any other with the same stamp, so the comparison below
    // covers its exact bytes.
    const std::string old_page = page_stamped(stamp_no(2)) + "\xEF\xBF\xBD tail";
    write_file(cached(), old_page);
    // Locked only after the page is written. The folder can still be listed and its page read, but
    // no new file can be made in it, so the update fails at its first file.
    fs::permissions(cache_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    publish(page_stamped(stamp_no(3)));
    // There is no shipped page, and the cached one is still chosen although its folder cannot be
    // written.
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), old_page);
    EXPECT_TRUE(printed().starts_with("update check skipped: cannot create '")) << printed();
}

TEST_F(NewestPage, ReadOnlyBaseWithoutCacheFolderIsASkippedUpdate) {
    if (const auto why = permissions_do_not_bind(); !why.empty())
        GTEST_SKIP() << why << "; the cases above cover it";
    write_file(shipped(), page_stamped(stamp_no(1)));
    // The parent must exist before it is locked, and the cache folder must not, so that creating
    // the folder is the step that fails.
    fs::create_directories(cache_dir().parent_path());
    fs::permissions(cache_dir().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    publish(page_stamped(stamp_no(2)));
    EXPECT_EQ(run(), shipped().string());
    EXPECT_EQ(printed(), "update check skipped: cannot create folder '" + cache_dir().string() +
                             "': Permission denied\n");
}

TEST_F(NewestPage, MissingCacheFolderIsCreatedWithItsParents) {
    // Neither page is on disk and the parent folder is missing too, so both levels have to be
    // made.
    publish(page_stamped(stamp_no(1)));
    EXPECT_EQ(run(), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(1)));
}

TEST_F(NewestPage, FetchThrowingSomethingOddStillEndsInOneSkipLine) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // An int is no std::exception and carries no text, so catching standard exceptions alone would
    // let it escape. The fixed wording stands in for the reason.
    fetch_ = [](const std::string&) -> std::string { throw 42; };
    EXPECT_EQ(run(), shipped().string());
    EXPECT_EQ(printed(), "update check skipped: unknown failure\n");
}

}  // namespace
}  // namespace parchway
