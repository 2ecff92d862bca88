/*
 * Turns check results into a plain text report. Report::check builds and stores one line at a
 * time, with detail_text writing the detail and mark_notation and word_literal serving it for word
 * marks; text() later joins the lines and adds the verdict. Only the words of marks are escaped,
 * while names and text details go in as given.
 */
#include "report.hpp"

#include <array>

namespace parchway {
namespace {

constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

void append_hex(std::string& out, std::uint32_t value, int digits) {
    // The highest digit comes first: 0x85 in four digits takes shifts 12, 8, 4 and 0 and gives
    // "0085". Higher bits beyond the digits asked for would be lost.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xFu];
}

// Length of the valid UTF-8 sequence that starts at `i`, with its code point; 0 when the byte
// there does not start one.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms of ASCII,
    // and leads above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // This must precede the loop, which reads the following bytes without a bounds test of its
    // own.
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below the minimum 0x800;
    // ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string word_literal(std::string_view word) {
    std::string out = "'";
    for (std::size_t i = 0; i < word.size();) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x80) {
            switch (c) {
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    append_hex(out, c, 2);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(word, i, code);
        // Only one byte is escaped and passed over, and the next is tried afresh, so the cut-off
        // sequence E2 82 followed by "a" becomes \xe2\x82a.
        if (length == 0) {
            out += "\\x";
            append_hex(out, c, 2);
            ++i;
        } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            // No code point in this branch is above 0x2029, so four digits always hold it.
            out += "\\u";
            append_hex(out, code, 4);
            i += length;
        } else {
            out.append(word.substr(i, length));
            i += length;
        }
    }
    out += '\'';
    return out;
}

std::string mark_notation(const std::vector<WordMark>& marks) {
    std::string out = "[";
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i > 0) out += ", ";
        out += "{'t': " + std::to_string(marks[i].t) + ", 'd': " + std::to_string(marks[i].d) +
               ", 'w': " + word_literal(marks[i].w) + "}";
    }
    out += "]";
    return out;
}

std::string detail_text(const Detail& detail) {
    // std::visit needs a call operator for every alternative of Detail, so a type added there must
    // be handled here too.
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::uint64_t number) const {
            return number == 0 ? std::string() : std::to_string(number);
        }
        std::string operator()(const std::vector<WordMark>& marks) const {
            return marks.empty() ? std::string() : mark_notation(marks);
        }
    };
    return std::visit(Visitor{}, detail);
}

std::string with_line_ends(std::string_view text, std::string_view line_end) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A "\r" already in the text is copied as it is, so converting to "\r\n" twice would give
        // "\r\r\n".
        if (c == '\n') out += line_end;
        else
            out += c;
    }
    return out;
}

void Report::check(std::string_view name, bool passed, const Detail& detail) {
    std::string line = passed ? "[pass] " : "[FAIL] ";
    line += name;
    if (const std::string text = detail_text(detail); !text.empty()) line += "  -> " + text;
    _lines.push_back(std::move(line));
    // Joined with the earlier result, so a later pass cannot undo a failure.
    _passed = _passed && passed;
}

std::string Report::text() const {
    std::string out;
    for (std::size_t i = 0; i < _lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += _lines[i];
    }
    // The loop puts line feeds only between lines, so the first one here ends the last check line
    // and the second makes the empty line.
    out += "\n\n";
    out += _passed ? "all checks passed" : "SOMETHING FAILED";
    out += '\n';
    return out;
}

}  // namespace parchway
