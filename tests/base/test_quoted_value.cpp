/*
 * Checks how single-quoted text is taken out of a line from a given position on, including lines
 * where a quote is absent.
 */
#include "base/quoted_value.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace parchway {
namespace {

TEST(QuotedValue, TextBetweenTheFirstTwoSingleQuotesFromAPosition) {
    struct Case {
        std::string line;
        std::size_t from;
        std::optional<std::string> text;  // nullopt: no opening quote
        bool closed;
    };
    const Case cases[] = {
        {"const BUILD_ID = '20261214T060000Z';", 0, "20261214T060000Z", true},
        {"const BUILD_ID = '';", 0, "", true},
        {"const BUILD_ID = 'open to the end", 0, "open to the end", false},
        {"const BUILD_ID = '", 0, "", false},
        {"const BUILD_ID = 20261214;", 0, std::nullopt, false},
        {"'first' 'second'", 0, "first", true},
        // The quote search starts at the position given: a quote before it does not count.
        {"x = 'a'; const SPEECH_CLIENT = 'b|c';", 9, "b|c", true},
        {"'only before'; const SPEECH_CLIENT = none", 14, std::nullopt, false},
        {"", 0, std::nullopt, false},
        {"no quote", std::string::npos, std::nullopt, false},
        {"\"double\" quotes are not taken", 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A start of npos, which a failed find() returns, has to be accepted and give nullopt.
        const auto value = single_quoted_value(c.line, c.from);
        // Presence is asserted first, because the checks below dereference the value.
        ASSERT_EQ(value.has_value(), c.text.has_value()) << c.line;
        if (!value) continue;
        EXPECT_EQ(std::string(value->text), *c.text) << c.line;
        // Only this flag tells '' from a line that ends right after its opening quote: the text is
        // "" for both.
        EXPECT_EQ(value->closed, c.closed) << c.line;
    }
}

}  // namespace
}  // namespace parchway
