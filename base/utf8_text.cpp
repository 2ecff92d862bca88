/*
 * Walks a text with utf8_step, copying well-formed sequences and replacing or skipping the rest; a
 * separate three-byte scan finds encoded surrogates.
 */
#include "base/utf8_text.hpp"

#include <cstdint>

#include "base/utf8_step.hpp"

namespace parchway {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.valid) out.append(bytes.substr(at, step.length));
        else
            out.append(REPLACEMENT);
        // An ill-formed step still has a length of at least 1, so the loop ends; 61 E2 82 becomes
        // 61 EF BF BD, one replacement for both bytes.
        at += step.length;
    }
    return out;
}

std::string utf8_dropping(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, at);
        if (step.valid) out.append(bytes.substr(at, step.length));
        at += step.length;
    }
    return out;
}

bool holds_encoded_surrogate(std::string_view s) {
    // Adding to i, not subtracting from size(), keeps texts under three bytes from wrapping
    // around.
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        const auto b1 = static_cast<std::uint8_t>(s[i + 1]);
        const auto b2 = static_cast<std::uint8_t>(s[i + 2]);
        if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) return true;
    }
    return false;
}

}  // namespace parchway
