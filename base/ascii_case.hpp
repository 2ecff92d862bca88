#pragma once
// Case folding for protocol text (schemes, header names, HTML tag names): ASCII letters only,
// whatever the locale, so that a Turkish or German system compares "HTTP" as everyone else does.
#include <string>
#include <string_view>

namespace parchway {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Whether a and b are equal when ASCII letters are folded; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace parchway
