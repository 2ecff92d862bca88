#include "utf8_char.hpp"

#include <cstdint>

#include "base/utf8_step.hpp"

namespace parchway {

std::optional<Utf8Char> utf8_char_at(std::string_view s, std::size_t at) {
    const Utf8Step step = utf8_step(s, at);
    if (!step.valid) return std::nullopt;
    return Utf8Char{step.code_point, step.length};
}

bool holds_encoded_surrogate(std::string_view s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        const auto b1 = static_cast<std::uint8_t>(s[i + 1]);
        const auto b2 = static_cast<std::uint8_t>(s[i + 2]);
        if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) return true;
    }
    return false;
}

}  // namespace parchway
