#pragma once
// UTF-8 decoding for page text: the page is held and compared as UTF-8 bytes, so "decoding"
// here means making a byte string well-formed, either by replacing or by dropping what is not.
#include <cstddef>
#include <string>
#include <string_view>

namespace parchway {

// One step through a byte string: a well-formed sequence, or the maximal ill-formed subsequence
// (the longest prefix of a well-formed sequence, or one stray byte) that starts at the position.
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

// Replaces each maximal ill-formed subsequence with U+FFFD, as the Unicode Standard recommends.
std::string utf8_replacing(std::string_view bytes);

// Drops every byte that is not part of a well-formed sequence.
std::string utf8_dropping(std::string_view bytes);

}  // namespace parchway
