#include "white_space.hpp"

#include <cstdint>
#include <optional>

namespace parchway {
namespace {

struct Decoded {
    char32_t c;
    std::size_t length;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Decoded> decode(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(at);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1Fu, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0Fu, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07u, min = 0x10000;
    else return std::nullopt;
    if (at + n > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint8_t b = byte(at + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return Decoded{c, n};
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        const auto d = decode(utf8, at);
        if (!d || !is_white_space(d->c)) return false;
        at += d->length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const auto d = decode(utf8, begin);
        if (!d || !is_white_space(d->c)) break;
        begin += d->length;
    }
    // Scan forward once more to find the end of the last non-space character.
    std::size_t end = begin;
    for (std::size_t at = begin; at < utf8.size();) {
        const auto d = decode(utf8, at);
        const std::size_t len = d ? d->length : 1;
        if (!d || !is_white_space(d->c)) end = at + len;
        at += len;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace parchway
