#pragma once
// One character of UTF-8 text, read strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF. Shared by the white-space test and the SSML text.
#include <cstddef>
#include <optional>
#include <string_view>

namespace parchway {

struct Utf8Char {
    char32_t c;
    std::size_t length;  // bytes, 1 to 4
};

// The character that starts at byte `at` (which must lie inside `s`), or nullopt when the bytes
// there are no well-formed UTF-8.
std::optional<Utf8Char> utf8_char_at(std::string_view s, std::size_t at);

// Whether the text holds a UTF-16 surrogate written as if it were a character (ED A0..BF xx):
// what a string from a script becomes when it carried half a pair.
bool holds_encoded_surrogate(std::string_view s);

}  // namespace parchway
