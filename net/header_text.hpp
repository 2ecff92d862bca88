#pragma once
// A header line's value as the clients read it, whichever library brought the line.
#include <string_view>

namespace parchway {

// Without the line end and the blanks around it.
inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

}  // namespace parchway
