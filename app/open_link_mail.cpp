#include "app/open_link_mail.hpp"

#include <array>

#include "base/ascii_case.hpp"
#include "base/percent_text.hpp"

namespace parchway {
namespace {

// The fields a message's text is made of; everything else a mail program reads from an address
// (attach, bcc, to, in-reply-to, its own extensions) stays behind.
constexpr std::array<std::string_view, 3> KEPT_FIELDS = {"subject", "body", "cc"};

}  // namespace

std::optional<std::string> kept_mail_link(std::string_view uri) {
    std::string_view rest = uri.substr(uri.find(':') + 1);
    rest = rest.substr(0, rest.find('#'));
    const auto query_at = rest.find('?');
    const std::string_view recipients = rest.substr(0, query_at);
    if (holds_control_character(percent_decoded(recipients))) return std::nullopt;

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
        const std::string name = ascii_lower(percent_decoded(field.substr(0, eq)));
        const std::string_view value = field.substr(eq + 1);
        bool wanted = false;
        for (const auto kept_name : KEPT_FIELDS) wanted = wanted || name == kept_name;
        if (!wanted) continue;
        // The body is the message's text, where line breaks belong; the others are headers.
        if (name != "body" && holds_control_character(percent_decoded(value))) return std::nullopt;
        kept.append(first ? "?" : "&").append(name).append("=").append(value);
        first = false;
    }
    if (kept == "mailto:") return std::nullopt;
    return kept;
}

}  // namespace parchway
