// What an address's receiver reads from its escapes: a link or a path is judged by it.
#include <gtest/gtest.h>

#include "base/percent_text.hpp"

namespace parchway {
namespace {

// A percent sign without two hex digits after it stays, and decoding resumes at the very next
// character: "%%41" keeps the first sign and turns "%41" into "A".
TEST(PercentText, UndoesWholeEscapesAndLeavesBrokenOnesAsTheyStand) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2e%2E", ".."},
        {"%3B", ";"},
        {"%0D%0ABcc:", "\r\nBcc:"},
        {"%", "%"},
        {"%4", "%4"},
        {"100%", "100%"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {"%00", std::string(1, '\0')},
        {"%C3%A9", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decoded(c.text), c.decoded) << c.text;
}

// The bytes of "é" are negative where char is signed, and still must not count as control
// characters.
TEST(PercentText, ControlCharactersAreTheAsciiOnesAndDelete) {
    EXPECT_FALSE(holds_control_character("a b\xC3\xA9~"));
    EXPECT_FALSE(holds_control_character(""));
    // Joining through std::string keeps the NUL inside the text, where a literal would end at it.
    for (const char c : {'\0', '\t', '\n', '\r', '\x1F', '\x7F'})
        EXPECT_TRUE(holds_control_character(std::string("a") + c + "b")) << int(c);
}

}  // namespace
}  // namespace parchway
