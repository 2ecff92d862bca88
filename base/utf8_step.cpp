#include "base/utf8_step.hpp"

namespace parchway {

Utf8Step utf8_step(std::string_view bytes, std::size_t at) {
    const auto byte_at = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte_at(at);
    if (lead < 0x80) return {1, true, lead};

    // The lead byte fixes the length and, because overlong forms, surrogates and values above
    // U+10FFFF are excluded, the range of the second byte; later bytes are plain continuations.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        length = 3;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return {1, false};
    }

    char32_t code_point = lead & (0x7Fu >> length);
    std::size_t taken = 1;
    while (taken < length && at + taken < bytes.size()) {
        const unsigned char b = byte_at(at + taken);
        const bool fits = taken == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        code_point = (code_point << 6) | (b & 0x3Fu);
        ++taken;
    }
    if (taken != length) return {taken, false};
    return {taken, true, code_point};
}

}  // namespace parchway
