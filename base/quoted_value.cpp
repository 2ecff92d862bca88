/*
 * Finds a quoted value without copying: the result points into `line`, whose characters must
 * outlive it.
 */
#include "base/quoted_value.hpp"

namespace parchway {

std::optional<QuotedValue> single_quoted_value(std::string_view line, std::size_t from) {
    const std::size_t open = line.find('\'', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = line.find('\'', open + 1);
    // An unclosed value runs to the line's end.
    if (close == std::string_view::npos) return QuotedValue{line.substr(open + 1), false};
    return QuotedValue{line.substr(open + 1, close - open - 1), true};
}

}  // namespace parchway
