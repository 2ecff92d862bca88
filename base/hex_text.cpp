/*
 * Splits each byte into two table lookups, so 0x3F gives "3f" or "3F".
 */
#include "base/hex_text.hpp"

namespace parchway {

std::string hex_text(std::span<const unsigned char> bytes, HexLetters letters) {
    const char* digits = letters == HexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        // Being unsigned, b shifts to 0..15, within the table.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace parchway
