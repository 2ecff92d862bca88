#include "white_space.hpp"

#include "base/utf8_step.hpp"

namespace parchway {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Step d = utf8_step(utf8, at);
        if (!d.valid || !is_white_space(d.code_point)) return false;
        at += d.length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const Utf8Step d = utf8_step(utf8, begin);
        if (!d.valid || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    // Scan forward once more to find the end of the last non-space character.
    std::size_t end = begin;
    for (std::size_t at = begin; at < utf8.size();) {
        const Utf8Step d = utf8_step(utf8, at);
        const std::size_t len = d.valid ? d.length : 1;
        if (!d.valid || !is_white_space(d.code_point)) end = at + len;
        at += len;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace parchway
