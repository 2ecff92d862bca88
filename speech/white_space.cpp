#include "white_space.hpp"

#include "utf8_char.hpp"

namespace parchway {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const auto d = utf8_char_at(utf8, at);
        if (!d || !is_white_space(d->c)) return false;
        at += d->length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const auto d = utf8_char_at(utf8, begin);
        if (!d || !is_white_space(d->c)) break;
        begin += d->length;
    }
    // Scan forward once more to find the end of the last non-space character.
    std::size_t end = begin;
    for (std::size_t at = begin; at < utf8.size();) {
        const auto d = utf8_char_at(utf8, at);
        const std::size_t len = d ? d->length : 1;
        if (!d || !is_white_space(d->c)) end = at + len;
        at += len;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace parchway
