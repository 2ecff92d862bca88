/*
 * Turns a JSON playback multiplier into a signed whole percentage: rate_percent has as_multiplier
 * read the value as a double, takes its distance from 1 in percent, then rounds, clamps and
 * formats it. Strings pass through parse_decimal, which checks the grammar itself before
 * from_chars converts the digits. Input that cannot be read counts as normal speed, while a
 * percentage that is not finite throws.
 */
#include "rate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "white_space.hpp"

namespace parchway {
namespace {

// Lowers only `a`, and only its ASCII letters, so `b` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts exactly: sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?, or inf, infinity,
// nan in any case. strtod would also take hex floats and depends on the locale, which we do not
// want.
std::optional<double> parse_decimal(std::string_view s) {
    s = trim_white_space(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // An empty string, a lone "." and a second sign ("--5") end here; from_chars alone would have
    // accepted the second minus.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow/underflow; decide from the exponent's sign.
        const auto e = s.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        // "1e-999" becomes 0, while "1e999" becomes infinity, which rate_percent then refuses.
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// true is normal speed and false is 0, which ends at "-50%"; null, arrays, objects and unreadable
// strings give 1.0, hence "+0%".
double as_multiplier(const Json& rate) {
    if (rate.is_boolean()) return rate.get<bool>() ? 1.0 : 0.0;
    if (rate.is_number()) return rate.get<double>();
    if (rate.is_string()) return parse_decimal(rate.get_ref<const std::string&>()).value_or(1.0);
    return 1.0;
}

double round_half_even(double p) {
    const double r = std::round(p);
    // std::round takes halves away from zero; halving first finds the even neighbour: 12.5 gives 2
    // * round(6.25) = 12, and 13.5 gives 2 * round(6.75) = 14.
    if (std::fabs(p - std::trunc(p)) == 0.5) return 2.0 * std::round(p / 2.0);
    return r;
}

}  // namespace

std::string rate_percent(const Json& rate) {
    const double p = (as_multiplier(rate) - 1.0) * 100.0;
    // Must come before the clamp, which would turn an infinite percentage into an ordinary limit.
    if (!std::isfinite(p)) throw std::domain_error("rate is not a finite number");
    // Clamping before the cast keeps the value within long long; a multiplier of 0.25 gives -75
    // and so "-50%".
    const auto whole = static_cast<long long>(std::clamp(round_half_even(p), -50.0, 200.0));
    // Built by appending: GCC 12 at -O2 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string text(1, whole >= 0 ? '+' : '-');
    text += std::to_string(whole >= 0 ? whole : -whole);
    text += '%';
    return text;
}

}  // namespace parchway
