#pragma once
// One step through UTF-8 bytes, read strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF. The page's text cleaning and the speech text both walk their bytes with it.
#include <cstddef>
#include <string_view>

namespace parchway {

// A well-formed sequence with its character, or the maximal ill-formed subsequence (the longest
// prefix of a well-formed sequence, or one stray byte) that starts at the position. Stepping by
// `length` therefore replaces ill-formed bytes as the Unicode Standard recommends.
struct Utf8Step {
    std::size_t length;
    bool valid;
    char32_t code_point = 0;  // meaningful only when valid
};

// The step at byte `at`, which must lie inside `bytes`.
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

}  // namespace parchway
