#pragma once
// Build stamps: the text that the publishing step writes into the page's stamp line, by which
// copies of the page are ordered.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

// The text that marks the stamp line (case-sensitive).
inline constexpr std::string_view STAMP_MARKER = "const BUILD_ID";
// The value of an unstamped page.
inline constexpr std::string_view STAMP_PLACEHOLDER = "__BUILD_ID__";
// A page line longer than this is not read on: no real page has one, and an endless source (a
// device, a broken file system) must not fill memory.
inline constexpr std::size_t MAX_STAMP_SCAN_LINE = 32u * 1024u * 1024u;

bool is_stamp_line(std::string_view line);

// The value on a stamp line: the text between the first and second single quote, or the rest of
// the line after a lone quote; the placeholder gives the empty stamp. nullopt when the line holds
// no single quote at all.
std::optional<std::string> stamp_value(std::string_view line);

// The first stamp line of a decoded text, lines ending at LF, CR or CRLF; nullopt without one.
std::optional<std::string_view> find_stamp_line(std::string_view text);

// The stamp of a page read from a stream as UTF-8 with undecodable bytes dropped; reads no further
// than the stamp line. Empty when there is no stamp, the line has no quote, or the read fails.
std::string build_id_from(std::istream& in);

// The stamp of the page file at path; empty when there is none or the file cannot be read.
std::string build_id_of(const std::filesystem::path& path);

// Whether a stamp is in the form the page build writes: the UTC date and time of the build,
// "YYYYMMDDTHHMMSSZ", a real date and time. Only such stamps order copies of the page: any other
// text (say "zzzz", which would sort above every later build for ever) counts as no stamp.
bool is_build_stamp(std::string_view stamp);

// The stamp as it counts when copies are compared: itself when it is a build stamp, else empty.
std::string usable_stamp(std::string_view stamp);

// How far a build stamp may lie ahead of this computer's clock and still order copies: a day,
// for a clock that runs a little behind. No build is published later than now, and one stamped
// far ahead would sort above every real build to come.
inline constexpr std::chrono::hours MAX_STAMP_LEAD{24};

// The build stamp of a moment, in the form the page build writes ("YYYYMMDDTHHMMSSZ", UTC).
std::string stamp_at(std::chrono::system_clock::time_point moment);

// Whether a build stamp lies more than MAX_STAMP_LEAD ahead of `now`.
bool stamp_ahead_of_clock(std::string_view stamp, std::chrono::system_clock::time_point now);

// Whether stamp a is strictly newer than b: plain comparison by code point, which on UTF-8 is
// comparison by unsigned byte. The empty stamp sorts below every other.
bool stamp_newer(std::string_view a, std::string_view b);

}  // namespace parchway
