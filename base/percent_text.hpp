#pragma once
// Reading text as a URI gives it: escapes undone, and whether control characters are in it, for
// judging an address the way the program that receives it will read it.
#include <string>
#include <string_view>

namespace parchway {

// `%XX` escapes undone; a '%' without two hex digits after it stays as it is.
std::string percent_decoded(std::string_view text);

// Whether the text holds an ASCII control character (below 0x20, or DEL).
bool holds_control_character(std::string_view text);

}  // namespace parchway
