#pragma once
// UTF-8 decoding for page text: the page is held and compared as UTF-8 bytes, so "decoding"
// here means making a byte string well-formed, either by replacing or by dropping what is not.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8_step.hpp"

namespace parchway {

// Replaces each maximal ill-formed subsequence with U+FFFD, as the Unicode Standard recommends.
std::string utf8_replacing(std::string_view bytes);

// Drops every byte that is not part of a well-formed sequence.
std::string utf8_dropping(std::string_view bytes);

}  // namespace parchway
