/*
 * Checks the text that a self-test report builds up from its checks: a line for each, then an
 * empty line and the verdict, which also sets the exit status. The helpers behind it are tested on
 * their own: the notation for word marks, the escaping that keeps a word on one line, and the
 * conversion of line ends.
 */
#include <gtest/gtest.h>

#include "selftest/report.hpp"

namespace {

using parchway::Detail;
using parchway::Report;
using parchway::WordMark;

TEST(Report, LinesDetailsAndVerdict) {
    struct Case {
        const char* label;
        bool passed;
        Detail detail;
        const char* line;
    };
    // The arrow appears only when there is something to show, so empty text, zero and an empty
    // list of marks print like no detail. The values are given as std::string and std::uint64_t
    // outright, so that each row hands over the kind of detail it is about.
    const std::vector<Case> cases = {
        {"no detail", true, {}, "[pass] c"},
        {"text", true, std::string("/opt/p.html"), "[pass] c  -> /opt/p.html"},
        {"empty text is no detail", false, std::string(), "[FAIL] c"},
        {"number", true, std::uint64_t{1234567}, "[pass] c  -> 1234567"},
        {"zero is no detail", false, std::uint64_t{0}, "[FAIL] c"},
        {"marks", false, std::vector<WordMark>{{1, 2, "x"}},
         "[FAIL] c  -> [{'t': 1, 'd': 2, 'w': 'x'}]"},
        {"no marks is no detail", false, std::vector<WordMark>{}, "[FAIL] c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Report report;
        report.check("c", c.passed, c.detail);
        EXPECT_EQ(report.text(), std::string(c.line) + "\n\n" +
                                     (c.passed ? "all checks passed" : "SOMETHING FAILED") + "\n");
        EXPECT_EQ(report.status(), c.passed ? 0 : 1);
    }
}

// The verdict depends on all checks so far, not on the last: the third one passes and the status
// stays 1.
TEST(Report, OneFailureFailsTheWholeReportForGood) {
    Report report;
    report.check("first", true);
    report.check("second", false, std::string("why"));
    report.check("third", true, std::uint64_t{3});
    EXPECT_EQ(report.text(),
              "[pass] first\n[FAIL] second  -> why\n[pass] third  -> 3\n\nSOMETHING FAILED\n");
    EXPECT_FALSE(report.passed());
    EXPECT_EQ(report.status(), 1);
    EXPECT_EQ(report.size(), 3u);
}

TEST(Report, WordLiteralStaysOneReadableLine) {
    struct Case {
        const char* label;
        std::string word;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {"plain", "truth", "'truth'"},
        {"empty", "", "''"},
        {"single quote", "don't", R"('don\'t')"},
        {"double quote stays", "\"Hi\"", "'\"Hi\"'"},
        {"backslash", R"(a\b)", R"('a\\b')"},
        {"line breaks and tab", "a\nb\rc\td", R"('a\nb\rc\td')"},
        {"other control", std::string("a\0b\x1b", 4), R"('a\x00b\x1b')"},
        {"delete", "a\x7f", R"('a\x7f')"},
        {"non-ASCII letters stay", "na\xc3\xafve \xe6\x97\xa5", "'na\xc3\xafve \xe6\x97\xa5'"},
        {"four-byte sequence stays", "\xf0\x9f\x93\x96", "'\xf0\x9f\x93\x96'"},
        {"C1 control", "a\xc2\x85z", R"('a\u0085z')"},
        {"line separator", "a\xe2\x80\xa8z\xe2\x80\xa9", R"('a\u2028z\u2029')"},
        {"stray continuation byte", "a\x80z", R"('a\x80z')"},
        {"truncated sequence", "a\xe6\x97", R"('a\xe6\x97')"},
        {"overlong slash", "\xc0\xaf", R"('\xc0\xaf')"},
        {"surrogate", "\xed\xa0\x80", R"('\xed\xa0\x80')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string literal = parchway::word_literal(c.word);
        EXPECT_EQ(literal, c.literal);
        // A real line break in a word would split the check's line in the report.
        EXPECT_EQ(literal.find('\n'), std::string::npos);
        EXPECT_EQ(literal.find('\r'), std::string::npos);
    }
}

TEST(Report, MarkNotation) {
    EXPECT_EQ(parchway::mark_notation({}), "[]");
    EXPECT_EQ(parchway::mark_notation({{100, 262, "It"}, {375, 112, "is"}, {500, 50, "a"}}),
              "[{'t': 100, 'd': 262, 'w': 'It'}, {'t': 375, 'd': 112, 'w': 'is'}, "
              "{'t': 500, 'd': 50, 'w': 'a'}]");
    // The duration is above 4294967295, so storing it in 32 bits would change the number.
    EXPECT_EQ(parchway::mark_notation({{0, 12345678901, "'"}}),
              R"([{'t': 0, 'd': 12345678901, 'w': '\''}])");
}

TEST(Report, LineEnds) {
    const std::string text = "[pass] a\n[FAIL] b\n\nSOMETHING FAILED\n";
    EXPECT_EQ(parchway::with_line_ends(text, "\n"), text);
    // Every line break is converted, the empty line's too: two in a row become \r\n\r\n.
    EXPECT_EQ(parchway::with_line_ends(text, "\r\n"),
              "[pass] a\r\n[FAIL] b\r\n\r\nSOMETHING FAILED\r\n");
    EXPECT_EQ(parchway::with_line_ends("", "\r\n"), "");
#ifdef _WIN32
    EXPECT_EQ(parchway::SYSTEM_LINE_END, "\r\n");
#else
    EXPECT_EQ(parchway::SYSTEM_LINE_END, "\n");
#endif
}

}  // namespace
