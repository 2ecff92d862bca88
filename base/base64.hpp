#pragma once
#include <string>
#include <string_view>

namespace parchway {

// RFC 4648, standard alphabet, '=' padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// The same form back to bytes: padded to a multiple of four, nothing but the alphabet and the
// closing '='. Throws std::invalid_argument naming what is wrong, since the text comes from
// outside.
std::string base64_decode(std::string_view text);

}  // namespace parchway
