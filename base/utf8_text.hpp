#pragma once
// Whole UTF-8 texts made well-formed or checked, with the stepper: the page's stamps and downloads
// are held and compared as UTF-8 bytes, and the speech text must reach the service as UTF-8.
#include <string>
#include <string_view>

namespace parchway {

// Replaces each maximal ill-formed subsequence with U+FFFD, as the Unicode Standard recommends.
std::string utf8_replacing(std::string_view bytes);

// Drops every byte that is not part of a well-formed sequence.
std::string utf8_dropping(std::string_view bytes);

// Whether the text holds a UTF-16 surrogate written as if it were a character (ED A0..BF xx):
// what a string from a script becomes when it carried half a pair.
bool holds_encoded_surrogate(std::string_view s);

}  // namespace parchway
