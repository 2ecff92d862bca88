/*
 * Checks the decoding of one UTF-8 character at a given offset: its length in bytes, whether it is
 * well formed, and its code point. Each row of the table runs as a test of its own.
 */
#include "base/utf8_step.hpp"

#include <string>

#include <gtest/gtest.h>

namespace parchway {
namespace {

struct StepCase {
    const char* name;
    std::string bytes;
    std::size_t at;
    // For ill-formed bytes this is how many belong to the broken sequence: F0 9F 98 at the end
    // counts 3, but F0 8F counts 1, since 8F cannot follow F0.
    std::size_t length;
    bool valid;
    char32_t code_point;  // checked when valid
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class Utf8Stepping : public ::testing::TestWithParam<StepCase> {};

// A caller that moves on by the length loses no good character: E2 82 before "A" gives 2, so "A"
// is read next.
TEST_P(Utf8Stepping, GivesTheCharacterOrTheMaximalIllFormedSubpart) {
    const StepCase& c = GetParam();
    const Utf8Step step = utf8_step(c.bytes, c.at);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(step.code_point, c.code_point);
    }
}

// Row names become test names, so they must be unique and made of letters, digits and underscores.
// "\xE2\x82" and "A" are separate literals because the hex escape would otherwise take in the A.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Stepping,
    ::testing::Values(StepCase{"ascii", "A", 0, 1, true, U'A'},
                      StepCase{"nul", std::string(1, '\0'), 0, 1, true, 0},
                      StepCase{"two_bytes", "\xC3\xA9", 0, 2, true, U'\u00E9'},
                      StepCase{"three_bytes", "\xE2\x82\xAC", 0, 3, true, U'\u20AC'},
                      StepCase{"four_bytes", "\xF0\x9F\x98\x80", 0, 4, true, U'\U0001F600'},
                      StepCase{"inside_the_text", "ab\xE2\x82\xAC", 2, 3, true, U'\u20AC'},
                      StepCase{"lowest_two_bytes", "\xC2\x80", 0, 2, true, 0x80},
                      StepCase{"highest_three_bytes", "\xEF\xBF\xBF", 0, 3, true, 0xFFFF},
                      StepCase{"lowest_four_bytes", "\xF0\x90\x80\x80", 0, 4, true, 0x10000},
                      StepCase{"highest_character", "\xF4\x8F\xBF\xBF", 0, 4, true, 0x10FFFF},
                      StepCase{"below_surrogates", "\xED\x9F\xBF", 0, 3, true, 0xD7FF},
                      StepCase{"overlong_two_bytes", "\xC0\xAF", 0, 1, false, 0},
                      StepCase{"overlong_three_bytes", "\xE0\x80\xAF", 0, 1, false, 0},
                      StepCase{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", 0, 1, false, 0},
                      StepCase{"surrogate", "\xED\xA0\x80", 0, 1, false, 0},
                      StepCase{"above_u10ffff", "\xF4\x90\x80\x80", 0, 1, false, 0},
                      StepCase{"lead_f5", "\xF5\x80\x80\x80", 0, 1, false, 0},
                      StepCase{"stray_continuation", "\x80", 0, 1, false, 0},
                      StepCase{"truncated_by_the_end", "\xF0\x9F\x98", 0, 3, false, 0},
                      StepCase{"truncated_by_ascii",
                               "\xE2\x82"
                               "A",
                               0, 2, false, 0},
                      StepCase{"truncated_by_a_lead", "\xE2\xC3\xA9", 0, 1, false, 0}),
    [](const ::testing::TestParamInfo<StepCase>& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace parchway
