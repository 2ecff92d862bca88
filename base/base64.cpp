/*
 * Converts between bytes and padded Base64 by way of a 24-bit number: three bytes on one side,
 * four 6-bit digits on the other. Encoding accepts any bytes, while decoding throws on text it
 * cannot read.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace parchway {

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Written through a pointer into text sized once: appending a character at a time checks
    // the capacity for every character, and a megabyte of audio is 1.4 million of them.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    std::size_t i = 0;
    const auto at = [&](std::size_t k) {
        // Going through uint8_t keeps a byte such as 0xFF from being sign-extended over its
        // neighbours.
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" gives 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 are "TWFu".
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        *o++ = alphabet[v >> 6 & 63];
        *o++ = alphabet[v & 63];
    }
    // One or two bytes may remain; the missing ones count as zero bits, so "M" gives "TQ==" and
    // "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];  // the two '=' are already in place
    } else if (rest == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        *o++ = alphabet[v >> 18 & 63];
        *o++ = alphabet[v >> 12 & 63];
        *o++ = alphabet[v >> 6 & 63];
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    // Built once, on the first call. -1 marks bytes outside the alphabet, '=' among them, so
    // padding anywhere but the end is rejected below.
    static const std::array<std::int8_t, 256> value = [] {
        std::array<std::int8_t, 256> v{};
        v.fill(-1);
        const std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            v[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
        return v;
    }();
    if (text.size() % 4 != 0)
        throw std::invalid_argument("Base64 text is not a multiple of four characters long");
    std::size_t padding = 0;
    // The length check above guarantees at least four characters here, so looking at the last two
    // stays in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding adds zero bits to keep the others in place: "TQ==" gives 19, 16, 0, 0, so v
            // is 0x4D0000 and only the top byte, "M", is written.
            if (last && k >= 4 - padding) {
                v <<= 6;
                continue;
            }
            const std::int8_t d = value[static_cast<std::uint8_t>(c)];
            if (d < 0)
                throw std::invalid_argument("Base64 text holds a character outside its alphabet");
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<char>(v >> 16 & 255));
        if (!last || padding < 2) out.push_back(static_cast<char>(v >> 8 & 255));
        if (!last || padding < 1) out.push_back(static_cast<char>(v & 255));
    }
    return out;
}

}  // namespace parchway
