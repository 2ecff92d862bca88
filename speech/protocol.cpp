#include "protocol.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/ascii_case.hpp"
#include "base/hex_text.hpp"
#include "base/sha256.hpp"
#include "online_settings.hpp"
#include "base/utf8_step.hpp"

namespace parchway {
namespace {

constexpr std::int64_t EPOCH_DIFFERENCE_SECONDS = 11'644'473'600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t GEC_WINDOW_TICKS = 3'000'000'000;  // five minutes
constexpr std::string_view LONG_VOICE_PREFIX = "Microsoft Server Speech Text to Speech Voice (";

constexpr std::array<const char*, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string two_digits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

FrameHeaders parse_header_lines(std::string_view text) {
    FrameHeaders headers;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            throw std::runtime_error("malformed frame header line from the speech service");
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return headers;
}

// Far beyond any audio (thousands of years), yet far enough from the 64-bit limits that the
// shift of a later piece's offsets cannot overflow.
constexpr std::int64_t MAX_BOUNDARY_TICKS = std::int64_t{1} << 62;

std::optional<std::int64_t> ticks_member(const nlohmann::json& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    std::optional<std::int64_t> ticks;
    if (it->is_number_integer()) ticks = it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        ticks = static_cast<std::int64_t>(v);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18)
            ticks = static_cast<std::int64_t>(v);
    }
    if (ticks && (*ticks > MAX_BOUNDARY_TICKS || *ticks < -MAX_BOUNDARY_TICKS))
        throw std::runtime_error(std::string("a word boundary from the speech service whose ") +
                                 key + " is out of range");
    return ticks;
}

}  // namespace

std::int64_t gec_ticks(std::int64_t unix_seconds) {
    const std::int64_t ticks = (unix_seconds + EPOCH_DIFFERENCE_SECONDS) * TICKS_PER_SECOND;
    return ticks - ticks % GEC_WINDOW_TICKS;
}

std::string sec_ms_gec(std::int64_t unix_seconds) {
    const Sha256Digest digest =
        sha256(std::to_string(gec_ticks(unix_seconds)) + std::string(TRUSTED_CLIENT_TOKEN));
    return hex_text(digest, HexLetters::upper);
}

std::string x_timestamp(std::int64_t unix_seconds) {
    const std::int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86'399) / 86'400;
    const std::int64_t secs = unix_seconds - days * 86'400;
    // civil_from_days
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    const auto weekday =
        static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return std::string(WEEKDAYS[weekday]) + " " + MONTHS[m - 1] + " " +
           two_digits(static_cast<int>(d)) + " " + std::to_string(y) + " " +
           two_digits(static_cast<int>(secs / 3600)) + ":" +
           two_digits(static_cast<int>(secs / 60 % 60)) + ":" +
           two_digits(static_cast<int>(secs % 60)) + " GMT+0000 (Coordinated Universal Time)";
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' ||
        text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
        text.substr(25) != " GMT")
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i)
        if (text.substr(8, 3) == MONTHS[i]) month = i + 1;
    const auto day = number(5, 2), year = number(12, 4), h = number(17, 2), mi = number(20, 2),
               s = number(23, 2);
    if (!month || !day || !year || !h || !mi || !s || *day < 1 || *day > 31 || *h > 23 ||
        *mi > 59 || *s > 60)
        return std::nullopt;
    return days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86'400 + *h * 3600 +
           *mi * 60 + *s;
}

std::string long_voice_name(std::string_view voice) {
    if (voice.starts_with(LONG_VOICE_PREFIX)) return std::string(voice);
    const auto hyphen = voice.rfind('-');
    const std::string_view locale =
        hyphen == std::string_view::npos ? std::string_view() : voice.substr(0, hyphen);
    const std::string_view name =
        hyphen == std::string_view::npos ? voice : voice.substr(hyphen + 1);
    return std::string(LONG_VOICE_PREFIX) + std::string(locale) + ", " + std::string(name) + ")";
}

namespace {

// XML 1.0 takes neither controls other than tab, line feed and carriage return, nor U+FFFE and
// U+FFFF, nor bytes that are no UTF-8: the service then finds the SSML broken and fails the
// sentence. Each of those becomes a space, so the rest of the sentence is still spoken.
std::string escape_xml(std::string_view text, bool in_attribute) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step ch = utf8_step(text, at);
        if (!ch.valid) {
            out += ' ';
            ++at;
            continue;
        }
        const char32_t c = ch.code_point;
        if (c == '&') out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (in_attribute && c == '\'')
            out += "&apos;";
        else if (in_attribute && c == '"')
            out += "&quot;";
        else if (c == '\t' || c == '\n' || c == '\r')
            out += static_cast<char>(c);
        else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            out += ' ';
        else
            out.append(text.substr(at, ch.length));
        at += ch.length;
    }
    return out;
}

}  // namespace

std::string escape_ssml(std::string_view text) { return escape_xml(text, false); }

std::string escape_xml_attribute(std::string_view text) { return escape_xml(text, true); }

std::vector<std::string> split_escaped(std::string_view escaped, std::size_t limit) {
    if (limit < 8) throw std::invalid_argument("split limit too small for an entity");
    std::vector<std::string> pieces;
    const auto is_continuation = [&](std::size_t i) {
        return i < escaped.size() && (static_cast<unsigned char>(escaped[i]) & 0xC0) == 0x80;
    };
    // Looks only within the piece: a search from the cut back to the text's start (or on to its
    // end) made a long text without white space or entities cost its length for every piece.
    const auto inside_entity = [&](std::size_t begin, std::size_t cut) {
        const std::string_view window = escaped.substr(begin, cut - begin);
        const auto amp = window.rfind('&');
        return amp != std::string_view::npos && window.find(';', amp) == std::string_view::npos;
    };
    std::size_t pos = 0;
    while (escaped.size() - pos > limit) {
        const std::size_t end = pos + limit;
        std::size_t cut = 0;
        // After the last white space in the window, unless that makes a tiny piece.
        for (std::size_t i = end; i > pos + limit / 2; --i) {
            const char c = escaped[i - 1];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                cut = i;
                break;
            }
        }
        if (cut == 0) {
            cut = end;
            while (cut > pos && (is_continuation(cut) || inside_entity(pos, cut))) --cut;
            if (cut == pos) throw std::runtime_error("text cannot be split for the speech service");
        }
        pieces.emplace_back(escaped.substr(pos, cut - pos));
        pos = cut;
    }
    if (pos < escaped.size() || pieces.empty()) pieces.emplace_back(escaped.substr(pos));
    return pieces;
}

std::string speech_config_frame(std::string_view timestamp) {
    return "X-Timestamp:" + std::string(timestamp) +
           "\r\nContent-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
           R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"false","wordBoundaryEnabled":"true"},"outputFormat":")" +
           std::string(OUTPUT_FORMAT) + R"("}}}})";
}

std::string ssml_frame(std::string_view request_id, std::string_view timestamp,
                       std::string_view voice, std::string_view rate,
                       std::string_view escaped_text) {
    return "X-RequestId:" + std::string(request_id) +
           "\r\nContent-Type:application/ssml+xml\r\nX-Timestamp:" + std::string(timestamp) +
           "Z\r\nPath:ssml\r\n\r\n" +
           "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
           "xml:lang='en-US'><voice name='" +
           escape_xml_attribute(long_voice_name(voice)) + "'><prosody pitch='+0Hz' rate='" +
           escape_xml_attribute(rate) + "' volume='+0%'>" + std::string(escaped_text) +
           "</prosody></voice></speak>";
}

std::optional<std::string> header_value(const FrameHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return value;
    return std::nullopt;
}

TextFrame parse_text_frame(std::string_view frame) {
    const auto split = frame.find("\r\n\r\n");
    if (split == std::string_view::npos)
        throw std::runtime_error("text frame from the speech service without a header end");
    return TextFrame{parse_header_lines(frame.substr(0, split)),
                     std::string(frame.substr(split + 4))};
}

BinaryFrame parse_binary_frame(std::string_view frame) {
    if (frame.size() < 2)
        throw std::runtime_error(
            "binary frame from the speech service shorter than its header length");
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(frame[0])) << 8 |
                               static_cast<unsigned char>(frame[1]);
    if (length > frame.size() - 2)
        throw std::runtime_error("truncated binary frame from the speech service: header of " +
                                 std::to_string(length) + " bytes in a frame of " +
                                 std::to_string(frame.size()));
    return BinaryFrame{parse_header_lines(frame.substr(2, length)), frame.substr(2 + length)};
}

std::vector<SpeechChunk> parse_metadata(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error("malformed audio.metadata from the speech service");
    const auto metadata = json.is_object() ? json.find("Metadata") : json.end();
    if (metadata == json.end() || !metadata->is_array())
        throw std::runtime_error("audio.metadata from the speech service without a Metadata list");
    std::vector<SpeechChunk> chunks;
    for (const auto& item : *metadata) {
        if (!item.is_object())
            throw std::runtime_error("malformed audio.metadata entry from the speech service");
        const auto type = item.find("Type");
        if (type == item.end() || *type != "WordBoundary") continue;
        SpeechChunk chunk;
        chunk.type = "WordBoundary";
        const auto data = item.find("Data");
        if (data != item.end() && data->is_object()) {
            chunk.offset = ticks_member(*data, "Offset");
            chunk.duration = ticks_member(*data, "Duration");
            const auto text = data->find("text");
            if (text != data->end() && text->is_object()) {
                const auto word = text->find("Text");
                if (word != text->end() && word->is_string()) chunk.text = word->get<std::string>();
            }
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::int64_t audio_ticks(std::uint64_t bytes) {
    return static_cast<std::int64_t>(bytes * 8u * static_cast<std::uint64_t>(TICKS_PER_SECOND) /
                                     static_cast<std::uint64_t>(OUTPUT_BITS_PER_SECOND));
}

}  // namespace parchway
