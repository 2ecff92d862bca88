// Page bytes from the server or the disk, made well-formed by replacing or by dropping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8_step.hpp"
#include "base/utf8_text.hpp"

namespace {

bool well_formed(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const auto step = parchway::utf8_step(s, at);
        if (!step.valid || step.length == 0 || step.length > 4 || at + step.length > s.size())
            return false;
        at += step.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Every step moves forward and stays inside the input, whatever the bytes.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto step = parchway::utf8_step(bytes, at);
        if (step.length == 0 || step.length > 4 || at + step.length > bytes.size()) std::abort();
        at += step.length;
    }

    const std::string replaced = parchway::utf8_replacing(bytes);
    const std::string dropped = parchway::utf8_dropping(bytes);
    if (!well_formed(replaced) || !well_formed(dropped)) std::abort();
    // Dropping only removes bytes; replacing never loses a valid sequence.
    if (dropped.size() > bytes.size()) std::abort();
    if (parchway::utf8_dropping(replaced) != replaced) std::abort();
    if (well_formed(bytes) && (replaced != bytes || dropped != bytes)) std::abort();
    // U+FFFD is 3 bytes and stands for at least one input byte.
    if (replaced.size() > bytes.size() * 3) std::abort();
    return 0;
}
