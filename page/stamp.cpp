/*
 * Finds the stamp line of a page, takes the quoted value from it and decides which stamps may
 * order copies. Text in memory goes through find_stamp_line and stamp_value, while a stream or
 * file is read line by line until the stamp line turns up. A failed read ends as the empty stamp,
 * just like an unstamped page. stamp_newer compares bytes and validates nothing, so text from
 * outside needs usable_stamp first.
 */
#include "page/stamp.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include "base/first_lines.hpp"
#include "base/quoted_value.hpp"
#include "base/utf8_text.hpp"

namespace parchway {
namespace {

// The stamp that a raw page line gives when it is the stamp line; nullopt when it is not.
std::optional<std::string> stamp_if_stamp_line(std::string_view raw) {
    const std::string line = utf8_dropping(raw);
    if (!is_stamp_line(line)) return std::nullopt;
    // A stamp line without a quote gives an empty stamp, not nullopt, so the scan ends at the
    // first stamp line whatever it holds.
    return stamp_value(line).value_or(std::string());
}

}  // namespace

bool is_stamp_line(std::string_view line) {
    return line.find(STAMP_MARKER) != std::string_view::npos;
}

std::optional<std::string> stamp_value(std::string_view line) {
    const auto value = single_quoted_value(line);
    if (!value) return std::nullopt;
    if (value->text == STAMP_PLACEHOLDER) return std::string();
    return std::string(value->text);
}

std::optional<std::string_view> find_stamp_line(std::string_view text) {
    std::size_t start = 0;
    // Equality lets empty text, or text ending in a line end, yield one last empty line before the
    // break.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = text.substr(start, end - start);
        // The view points into the caller's text and lives no longer than it.
        if (is_stamp_line(line)) return line;
        if (end == text.size()) break;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return std::nullopt;
}

std::string build_id_from(std::istream& in) {
    std::string stamp;
    try {
        const bool read = read_first_lines(
            in, {MAX_STAMP_SCAN_LINE}, [&stamp](std::string_view line, bool ends_line) {
                if (!ends_line) return LineNext::stop;  // longer than any page's line: no stamp
                auto found = stamp_if_stamp_line(line);
                if (!found) return LineNext::read_on;
                stamp = std::move(*found);
                return LineNext::stop;
            });
        // A stamp the callback already stored is discarded when the read reports failure.
        if (!read) return {};
    } catch (const std::exception&) {
        return {};
    }
    return stamp;
}

std::string build_id_of(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        return build_id_from(in);
    } catch (const std::exception&) {
        return {};
    }
}

bool is_build_stamp(std::string_view stamp) {
    // YYYYMMDD "T" HHMMSS "Z": the digits stand at every place but 8 and 15.
    if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z') return false;
    // number() below subtracts '0' unchecked, so this loop has to come first.
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
    const auto number = [stamp](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (stamp[i] - '0');
        return value;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    // The month must be in range before it indexes days.
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 20240229 passes, as 29 is not above 28 + 1; 20230229 fails.
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return number(9, 2) < 24 && number(11, 2) < 60 && number(13, 2) < 60;
}

std::string usable_stamp(std::string_view stamp) {
    return is_build_stamp(stamp) ? std::string(stamp) : std::string();
}

std::string stamp_at(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970: one second
    // before the epoch is 23:59:59 of the previous day.
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(moment - day)};
    // Fills from the right over zeros, so 7 at width 2 gives "07"; the fixed widths let stamps
    // sort as text.
    const auto digits = [](long long value, int width) {
        std::string text(static_cast<std::size_t>(width), '0');
        for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10)
            text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        return text;
    };
    return digits(static_cast<int>(date.year()), 4) +
           digits(static_cast<unsigned>(date.month()), 2) +
           digits(static_cast<unsigned>(date.day()), 2) + "T" + digits(time.hours().count(), 2) +
           digits(time.minutes().count(), 2) + digits(time.seconds().count(), 2) + "Z";
}

bool stamp_ahead_of_clock(std::string_view stamp, std::chrono::system_clock::time_point now) {
    // Build stamps sort as their moments do, so the latest one allowed compares as text.
    return stamp_newer(stamp, stamp_at(now + MAX_STAMP_LEAD));
}

bool stamp_newer(std::string_view a, std::string_view b) {
    // b goes first: a is newer when b sorts below it, and equal stamps give false. Without the
    // casts, a signed char would put byte 0xC3 below 'A'.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace parchway
