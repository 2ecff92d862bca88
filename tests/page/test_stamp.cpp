#include "page/stamp.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <gtest/gtest.h>

#include "page_files.hpp"

namespace parchway {
namespace {

using testing::TempDir;
using testing::write_file;

// An empty `stamp` stands for every way of having none: no file content, no stamp line, no quote,
// an empty value or the placeholder.
struct FileCase {
    const char* name;
    std::string bytes;
    std::string stamp;
};
// Failure output names the case instead of dumping its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class BuildIdOfFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(BuildIdOfFile, ReadsTheStampOfTheFirstStampLine) {
    const TempDir dir;
    const auto path = dir.path() / "parchway.html";
    write_file(path, GetParam().bytes);
    EXPECT_EQ(build_id_of(path), GetParam().stamp);
}

// The first line with the marker decides alone: in "no_quote" it has no single quote, so the
// result is empty and 'later' is not tried. The value starts at the first quote of the whole line,
// even one before the marker, hence "early". Invalid bytes are dropped before the marker is looked
// for, so BUILD\xC0_ID matches. The literal around \xFF is split because a hex escape would take
// the following b as one more digit.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildIdOfFile,
    ::testing::Values(
        // A quoted text on the line before shows where the line ends.
        FileCase{"lf", "var s = 'old';\nconst BUILD_ID = '20261214T0530Z';\n", "20261214T0530Z"},
        FileCase{"cr", "var s = 'old';\rconst BUILD_ID = 'cr-stamp';\r", "cr-stamp"},
        FileCase{"crlf", "var s = 'old';\r\nconst BUILD_ID = 'crlf-stamp';\r\n", "crlf-stamp"},
        FileCase{"no_final_line_break", "<html>\nconst BUILD_ID = 'at-eof'", "at-eof"},
        FileCase{"quotes_before_marker", "x = 'early'; const BUILD_ID = 'late';\n", "early"},
        FileCase{"one_quote_takes_rest_of_line", "const BUILD_ID = 'rest of line\r\nnext'",
                 "rest of line"},
        FileCase{"no_quote", "const BUILD_ID = \"double\";\nconst BUILD_ID = 'later';\n", ""},
        FileCase{"placeholder", "const BUILD_ID = '__BUILD_ID__';\n", ""},
        FileCase{"placeholder_is_exact", "const BUILD_ID = '__BUILD_ID__x';\n", "__BUILD_ID__x"},
        FileCase{"empty_value", "const BUILD_ID = '';\n", ""},
        FileCase{"first_stamp_line_counts", "const BUILD_ID = 'a';\nconst BUILD_ID = 'b';\n", "a"},
        FileCase{"marker_is_case_sensitive", "const build_id = 'no';\nconst BUILD_ID = 'yes';\n",
                 "yes"},
        FileCase{"no_stamp_line", "<!doctype html>\n<html></html>\n", ""},
        FileCase{"empty_file", "", ""},
        FileCase{"invalid_utf8_before_stamp", "\xFF\xFE\xC3\n\x80 const BUILD_ID = 'ok';\n", "ok"},
        FileCase{"invalid_utf8_inside_value",
                 "const BUILD_ID = 'a\xFF"
                 "b';\n",
                 "ab"},
        FileCase{"dropped_bytes_join_the_marker", "const BUILD\xC0_ID = 'joined';\n", "joined"},
        FileCase{"non_ascii_stamp", "const BUILD_ID = '\xC3\xA9t\xC3\xA9';\n",
                 "\xC3\xA9t\xC3\xA9"}),
    [](const ::testing::TestParamInfo<FileCase>& tp) { return std::string(tp.param.name); });

// An absent file, a folder and an empty path all give the empty stamp; an exception from one of
// them would fail the test.
TEST(BuildIdOf, MissingFileOrFolderHasNoStamp) {
    const TempDir dir;
    EXPECT_EQ(build_id_of(dir.path() / "absent.html"), "");
    EXPECT_EQ(build_id_of(dir.path()), "");
    EXPECT_EQ(build_id_of(""), "");
}

// A source of `limit` bytes: `head`, then `fill` repeated; counts what was read from it.
class GeneratedSource : public std::streambuf {
public:
    // `fail_at_end` chooses how the source stops after `limit` bytes: with an exception instead of
    // a normal end of input.
    GeneratedSource(std::string head, char fill, std::size_t limit, bool fail_at_end = false)
        : head_(std::move(head)), fill_(fill), limit_(limit), fail_at_end_(fail_at_end) {}
    // Counts whole blocks handed to the stream, not the characters a reader used, so the tests
    // compare it with generous bounds.
    std::size_t served() const { return served_; }

protected:
    // The stream calls this when its buffer is used up, the first time included, since no buffer
    // is set before. Each call makes only the next block, so a source of 64 MiB needs 4096 bytes
    // of buffer.
    int_type underflow() override {
        if (served_ >= limit_) {
            // The input functions of std::istream catch this and set badbit, so a reader sees a
            // broken stream where a normal end would set eofbit.
            if (fail_at_end_) throw std::runtime_error("device error");
            return traits_type::eof();
        }
        // The last block may be shorter: a limit of 30 gives one block of 30 bytes, and the next
        // call takes the branch above. Here n is at least 1, so block_[0] below is valid.
        const std::size_t n = std::min(block_.size(), limit_ - served_);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = served_ + i;
            block_[i] = at < head_.size() ? head_[at] : fill_;
        }
        served_ += n;
        setg(block_.data(), block_.data(), block_.data() + n);
        // to_int_type keeps a byte of 0xFF distinct from the end-of-file value.
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::string head_;
    char fill_;
    std::size_t limit_;
    bool fail_at_end_;
    // Both the count for the tests and the position at which the next block starts.
    std::size_t served_ = 0;
    std::array<char, 4096> block_{};
};

TEST(BuildIdFrom, StopsReadingAtTheStampLine) {
    // After the stamp line come 64 MiB of empty lines. A reader that went on to the end would pass
    // the 1 MiB bound below many times over.
    GeneratedSource source("<html>\nconst BUILD_ID = 'first';\n", '\n', 64u << 20);
    std::istream in(&source);
    EXPECT_EQ(build_id_from(in), "first");
    EXPECT_LT(source.served(), 1u << 20);
}

TEST(BuildIdFrom, EndlessLineIsNotHeldInMemory) {
    // A single line of 64 MiB without the marker. The bound allows the longest line that is
    // scanned plus 1 MiB for reading ahead.
    GeneratedSource source("", 'x', 64u << 20);
    std::istream in(&source);
    EXPECT_EQ(build_id_from(in), "");
    EXPECT_LT(source.served(), MAX_STAMP_SCAN_LINE + (1u << 20));
}

TEST(BuildIdFrom, ReadFailingPartWayHasNoStamp) {
    // The head has 28 bytes, so two spaces follow before the error. The line already holds the
    // marker and an opening quote, and at a normal end of input that would be enough for a value;
    // the failed read must discard it.
    GeneratedSource source("<html>\nconst BUILD_ID = 'cut", ' ', 30, /*fail_at_end=*/true);
    std::istream in(&source);
    EXPECT_EQ(build_id_from(in), "");
}

TEST(StampValue, TellsALineWithoutQuotesFromAnEmptyStamp) {
    // No value at all (nullopt) and an empty value differ here, while build_id_of gives "" for
    // both.
    EXPECT_EQ(stamp_value("const BUILD_ID = 1;"), std::nullopt);
    EXPECT_EQ(stamp_value("const BUILD_ID = '';"), std::string());
    EXPECT_EQ(stamp_value("const BUILD_ID = '__BUILD_ID__';"), std::string());
}

TEST(FindStampLine, SplitsAtEveryKindOfLineEnd) {
    // The line comes back without its line break. It needs only the marker, not a value, as the
    // bare "const BUILD_ID" below shows.
    EXPECT_EQ(find_stamp_line("a\rconst BUILD_ID = 'x';\rb"), "const BUILD_ID = 'x';");
    EXPECT_EQ(find_stamp_line("a\r\nconst BUILD_ID = 'x';\r\nb"), "const BUILD_ID = 'x';");
    EXPECT_EQ(find_stamp_line("const BUILD_ID"), "const BUILD_ID");
    EXPECT_EQ(find_stamp_line("no marker\n"), std::nullopt);
    EXPECT_EQ(find_stamp_line(""), std::nullopt);
}

struct OrderCase {
    std::string a;
    std::string b;
    bool a_newer;
};

TEST(StampNewer, ComparesAsTextByCodePoint) {
    // For UTF-8, comparing unsigned bytes gives code point order: 0xF0 is above 0xEF, so U+10000
    // is above U+FFFF. UTF-16 units would turn this round, as U+10000 starts with D800. Signed
    // bytes would put \xC3 below z.
    const OrderCase cases[] = {
        {"9", "10", true},  // texts, never numbers
        {"10", "9", false},
        {"a", "a", false},  // equal stamps: same build
        {"ab", "a", true},  // a proper prefix is lower
        {"a", "", true},    // the empty stamp is below every stamp
        {"", "", false},
        {"\xC3\xA9", "z", true},                     // U+00E9 above U+007A
        {"\xF0\x90\x80\x80", "\xEF\xBF\xBF", true},  // U+10000 above U+FFFF
        {"20261214T0600Z", "20261214T0559Z", true},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(stamp_newer(c.a, c.b), c.a_newer) << "'" << c.a << "' vs '" << c.b << "'";
}

struct FormCase {
    const char* stamp;
    bool build_stamp;
};

class BuildStampForm : public ::testing::TestWithParam<FormCase> {};

// build_id_of returns texts such as "cr-stamp" as they are; the form is checked only here.
// usable_stamp passes a well-formed stamp through unchanged and turns anything else into the empty
// stamp, which is below all others.
TEST_P(BuildStampForm, OnlyTheBuildsOwnDateAndTimeCounts) {
    const auto& c = GetParam();
    EXPECT_EQ(is_build_stamp(c.stamp), c.build_stamp) << c.stamp;
    EXPECT_EQ(usable_stamp(c.stamp), c.build_stamp ? c.stamp : "") << c.stamp;
}

// "zzzz" must be refused because, compared as text, it would be newer than every stamp that starts
// with a digit. 2100 is no leap year, being divisible by 100 but not by 400. The range rows break
// one part each: month 13, month 00, day 00, 31 November, hour 24, minute 60 and second 60; the
// last row breaks several at once.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildStampForm,
    ::testing::Values(FormCase{"20261214T051200Z", true}, FormCase{"20000101T000000Z", true},
                      FormCase{"20281231T235959Z", true},
                      // 29 February only in a leap year; 2000 is one, 2100 is not.
                      FormCase{"20280229T120000Z", true}, FormCase{"20000229T120000Z", true},
                      FormCase{"20270229T120000Z", false}, FormCase{"21000229T120000Z", false},
                      // Text that sorts above every build, or beside one.
                      FormCase{"zzzz", false}, FormCase{"20261214T051200Zz", false},
                      FormCase{"20261214T051200z", false}, FormCase{"20261214t051200Z", false},
                      FormCase{"2026-12-14T05:12:00Z", false}, FormCase{"20261214T0512Z", false},
                      FormCase{" 20261214T051200Z", false}, FormCase{"2026121 T051200Z", false},
                      FormCase{"20261214T05120aZ", false}, FormCase{"", false},
                      FormCase{"__BUILD_ID__", false},
                      // Every part within its range.
                      FormCase{"20261314T051200Z", false}, FormCase{"20260014T051200Z", false},
                      FormCase{"20261200T051200Z", false}, FormCase{"20261131T051200Z", false},
                      FormCase{"20261214T240000Z", false}, FormCase{"20261214T056000Z", false},
                      FormCase{"20261214T051260Z", false}, FormCase{"99991299T999999Z", false}));

// No build is published in the future: a stamp more than a day ahead of the clock would sort
// above every real build to come. A day's lead allows for a clock that is a little behind.
TEST(StampAhead, OnlyMoreThanADayAheadOfTheClockCounts) {
    using namespace std::chrono;
    const auto now = sys_days{year{2027} / 1 / 3} + hours{14} + minutes{11} + seconds{17};
    EXPECT_EQ(stamp_at(now), "20270103T141117Z");
    const std::pair<const char*, bool> cases[] = {
        {"20270103T141117Z", false}, {"20261214T000000Z", false}, {"20270104T141117Z", false},
        {"20270104T141118Z", true},  {"20280101T000000Z", true},  {"99991231T235959Z", true},
    };
    for (const auto& [stamp, ahead] : cases)
        EXPECT_EQ(stamp_ahead_of_clock(stamp, now), ahead) << stamp;
}

}  // namespace
}  // namespace parchway
