#include "app/bridge_request.hpp"

#include <map>
#include <optional>

namespace parchway {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
long escape_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A JavaScript string may hold half of a surrogate pair, and JSON.stringify writes it as a lone
// "\ud800" escape, which the JSON parser refuses: the whole call would be rejected over one
// character of a sentence. Such strings are read here instead, with each lone half encoded as
// if it were a character (ED A0 80 for U+D800), so that the operation sees what the page sent
// and answers it; the text for the parser gets U+FFFD in its place.
struct Mended {
    std::string text;                            // for the parser
    std::map<std::size_t, std::string> strings;  // string literal number -> its value
};

std::optional<Mended> mend_lone_surrogates(std::string_view text) {
    Mended mended;
    std::size_t literal = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '"') {
            mended.text += text[at++];
            continue;
        }
        // A string literal: its value with lone halves encoded, and its text for the parser.
        std::string value;
        bool lone = false;
        mended.text += text[at++];
        while (at < text.size() && text[at] != '"') {
            if (text[at] != '\\' || at + 1 >= text.size()) {
                value += text[at];
                mended.text += text[at++];
                continue;
            }
            const char kind = text[at + 1];
            const long unit = escape_unit(text, at);
            if (unit < 0) {
                static const std::string_view simple = "\"\\/bfnrt";
                static const std::string_view meaning = "\"\\/\b\f\n\r\t";
                const auto which = simple.find(kind);
                if (which != std::string_view::npos) value += meaning[which];
                mended.text.append(text.substr(at, 2));
                at += 2;
                continue;
            }
            const long next = escape_unit(text, at + 6);
            if (is_high(unit) && is_low(next)) {
                append_utf8(value, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                                       (static_cast<unsigned long>(next) - 0xDC00));
                mended.text.append(text.substr(at, 12));
                at += 12;
                continue;
            }
            append_utf8(value, static_cast<unsigned long>(unit));
            if (is_high(unit) || is_low(unit)) {
                lone = true;
                mended.text += "\\ufffd";
            } else {
                mended.text.append(text.substr(at, 6));
            }
            at += 6;
        }
        if (at < text.size()) mended.text += text[at++];
        if (lone) mended.strings.emplace(literal, std::move(value));
        ++literal;
    }
    if (mended.strings.empty()) return std::nullopt;
    return mended;
}

}  // namespace

BridgeRequest parse_bridge_request(std::string_view text) {
    if (text.size() > MAX_CALL_BYTES)
        throw BridgeError("the call is too large (" + std::to_string(text.size()) +
                          " bytes, at most " + std::to_string(MAX_CALL_BYTES) + ")");
    bool too_deep = false;
    // Deep nesting is refused while parsing: the values are later walked recursively.
    const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > static_cast<int>(MAX_CALL_DEPTH)) too_deep = true;
        return !too_deep;
    };
    Json call;
    try {
        call = Json::parse(text.begin(), text.end(), limit);
    } catch (const Json::exception&) {
        const auto mended = mend_lone_surrogates(text);
        if (!mended) throw BridgeError("the call is not valid JSON");
        // The parser reports keys and string values in the order of the text; values whose
        // literal held a lone half take the value read above. (A key keeps U+FFFD.)
        std::size_t literal = 0;
        const Json::parser_callback_t restore = [&](int depth, Json::parse_event_t event,
                                                    Json& parsed) {
            const bool is_literal = event == Json::parse_event_t::key ||
                                    (event == Json::parse_event_t::value && parsed.is_string());
            if (is_literal) {
                const auto found = mended->strings.find(literal++);
                if (found != mended->strings.end() && event == Json::parse_event_t::value)
                    parsed = found->second;
            }
            return limit(depth, event, parsed);
        };
        too_deep = false;
        try {
            call = Json::parse(mended->text.begin(), mended->text.end(), restore);
        } catch (const Json::exception&) {
            throw BridgeError("the call is not valid JSON");
        }
    }
    if (too_deep)
        throw BridgeError("the call nests deeper than " + std::to_string(MAX_CALL_DEPTH) +
                          " levels");
    if (!call.is_object() || !call.contains("name") || !call["name"].is_string())
        throw BridgeError("the call names no operation");
    BridgeRequest request;
    request.name = call["name"].get<std::string>();
    if (call.contains("args")) {
        if (!call["args"].is_array()) throw BridgeError("the call's arguments are not a list");
        request.args = std::move(call["args"]);
    }
    return request;
}

}  // namespace parchway
