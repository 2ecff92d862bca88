#include "app/open_link_mail.hpp"

#include <array>
#include <cctype>

#include "base/ascii_case.hpp"

namespace parchway {
namespace {

// The fields a message's text is made of; everything else a mail program reads from an address
// (attach, bcc, to, in-reply-to, its own extensions) stays behind.
constexpr std::array<std::string_view, 3> KEPT_FIELDS = {"subject", "body", "cc"};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// Escapes undone, as the mail program will; a '%' without two hex digits stays as it is.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool has_control(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

std::optional<std::string> kept_mail_link(std::string_view uri) {
    std::string_view rest = uri.substr(uri.find(':') + 1);
    rest = rest.substr(0, rest.find('#'));
    const auto query_at = rest.find('?');
    const std::string_view recipients = rest.substr(0, query_at);
    if (has_control(decoded(recipients))) return std::nullopt;

    std::string kept = "mailto:" + std::string(recipients);
    bool first = true;
    std::string_view query =
        query_at == std::string_view::npos ? std::string_view{} : rest.substr(query_at + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = ascii_lower(decoded(field.substr(0, eq)));
        const std::string_view value = field.substr(eq + 1);
        bool wanted = false;
        for (const auto kept_name : KEPT_FIELDS) wanted = wanted || name == kept_name;
        if (!wanted) continue;
        // The body is the message's text, where line breaks belong; the others are headers.
        if (name != "body" && has_control(decoded(value))) return std::nullopt;
        kept.append(first ? "?" : "&").append(name).append("=").append(value);
        first = false;
    }
    if (kept == "mailto:") return std::nullopt;
    return kept;
}

}  // namespace parchway
