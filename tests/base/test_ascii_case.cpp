#include "base/ascii_case.hpp"

#include <clocale>

#include <gtest/gtest.h>

namespace parchway {
namespace {

TEST(AsciiCase, FoldsAsciiLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"HTTPS", "https", true},
        {"Content-Security-Policy", "content-security-policy", true},
        {"", "", true},
        {"head", "heads", false},
        {"head", "hea", false},
        // '@' and '`' lie next to 'A'..'Z' and 'a'..'z'; '[' and '{' too.
        {"@", "`", false},
        {"[", "{", false},
        {"Z", "z", true},
        // Bytes above ASCII are never folded: "É" and "é" in UTF-8 stay different.
        {"\xC3\x89", "\xC3\xA9", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "ab", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(AsciiCase, LowersTheSameWhateverTheLocale) {
    // A Turkish locale lowers 'I' to a dotless i with the C library; protocol text must not.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(ascii_lower("TITLE ÉCRIT Http"), "title Écrit http");
    EXPECT_EQ(ascii_lower('I'), 'i');
    EXPECT_EQ(ascii_lower('\xC9'), '\xC9');
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace parchway
