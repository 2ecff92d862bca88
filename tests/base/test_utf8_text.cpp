/*
 * Runs one table of byte strings through two decoders, one that puts U+FFFD where bytes are
 * invalid and one that leaves them out. Each case holds both expected texts, so the two must agree
 * on which bytes are invalid. The table is bound to the test body by a parameterised suite, and
 * each row runs as a test of its own.
 */
#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

namespace parchway {
namespace {

// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string replaced;  // "~" stands for U+FFFD to keep the table readable
    std::string dropped;
};
// Failure output names the case instead of dumping its bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// Expands the table's shorthand, so a case cannot expect a real tilde in its replaced text.
std::string fffd(std::string text) {
    std::string out;
    for (const char c : text) {
        if (c == '~') out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ReplacesEachMaximalSubpartAndDropsTheSameBytes) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(utf8_replacing(c.bytes), fffd(c.replaced));
    EXPECT_EQ(utf8_dropping(c.bytes), c.dropped);
}

// In the standard's example F1 80 80 is the start of a valid sequence and gives one mark, as do E1
// 80 and C2, while the later 80 BF gives two because neither byte can start anything. In the
// surrogate case ED may not be followed by A0, so each of the three bytes gets its own mark.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    ::testing::Values(
        Utf8Case{"ascii", "const BUILD_ID", "const BUILD_ID", "const BUILD_ID"},
        Utf8Case{"empty", "", "", ""},
        Utf8Case{"valid_all_lengths", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"edges_of_the_range", "\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                 "\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                 "\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // The Unicode Standard's own example of maximal subparts (chapter 3, U+FFFD substitution).
        Utf8Case{"standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 "a~~~b~c~~d", "abcd"},
        Utf8Case{"overlong_two_bytes", "\xC0\xAF", "~~", ""},
        Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", "~~~", ""},
        Utf8Case{"surrogate", "\xED\xA0\x80x", "~~~x", "x"},
        Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", "~~~~", ""},
        Utf8Case{"lead_f5_and_ff", "\xF5\xFF", "~~", ""},
        Utf8Case{"stray_continuation",
                 "a\x80"
                 "b",
                 "a~b", "ab"},
        Utf8Case{"truncated_three_then_ascii",
                 "\xE2\x82"
                 "A",
                 "~A", "A"},
        Utf8Case{"truncated_four_at_end", "x\xF0\x9F\x98", "x~", "x"},
        Utf8Case{"truncated_then_valid", "\xE2\x82\xC3\xA9", "~\xC3\xA9", "\xC3\xA9"},
        Utf8Case{"line_break_ends_subpart", "\xE2\x82\n\xE2\x82\xAC", "~\n\xE2\x82\xAC",
                 "\n\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<Utf8Case>& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace parchway
