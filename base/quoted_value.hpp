#pragma once
// The value of a line like "const NAME = 'value';" as the page's build writes its stamp and
// speech client lines: the text between single quotes.
#include <cstddef>
#include <optional>
#include <string_view>

namespace parchway {

struct QuotedValue {
    std::string_view text;  // after the opening quote, up to the closing one or the line's end
    bool closed;            // a closing quote ends it
};

// The quoted value after the first single quote at or after `from`; nullopt when there is none.
std::optional<QuotedValue> single_quoted_value(std::string_view line, std::size_t from = 0);

}  // namespace parchway
