#include "app/host_policy.hpp"

#include <algorithm>
#include <cctype>

#include "base/ascii_case.hpp"

namespace parchway {
namespace {

// The scheme of an absolute address, or empty when it has none.
std::string_view scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const auto scheme = uri.substr(0, colon);
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return valid && std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme
                                                                             : std::string_view{};
}

bool has_scheme(std::string_view uri, std::string_view scheme) {
    return ascii_iequals(scheme_of(uri), scheme);
}

// about:srcdoc, with or without a query or fragment. about:blank is not among them: the engine
// commits it at once, in the main frame too, before a load could be stopped; a frame starts out
// blank without asking.
bool is_frame_document(std::string_view uri) {
    if (!has_scheme(uri, "about")) return false;
    auto rest = uri.substr(6);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return ascii_iequals(rest, "srcdoc");
}

// The UTF-8 of U+202A-U+202E (embeddings, overrides and their end) and U+2066-U+2069 (isolates)
// at `at`, raw or percent-encoded: browsers and mail programs show an address decoded, so the
// escaped form turns the text round as well.
bool bidi_control_at(std::string_view text, std::size_t at) {
    unsigned char bytes[3];
    for (unsigned char& byte : bytes) {
        if (at < text.size() && text[at] == '%' && at + 2 < text.size()) {
            const auto hex = text.substr(at + 1, 2);
            const bool digits = std::all_of(hex.begin(), hex.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            });
            if (!digits) return false;
            byte = static_cast<unsigned char>(std::stoi(std::string(hex), nullptr, 16));
            at += 3;
        } else if (at < text.size()) {
            byte = static_cast<unsigned char>(text[at++]);
        } else {
            return false;
        }
    }
    if (bytes[0] != 0xE2) return false;
    return (bytes[1] == 0x80 && bytes[2] >= 0xAA && bytes[2] <= 0xAE) ||
           (bytes[1] == 0x81 && bytes[2] >= 0xA6 && bytes[2] <= 0xA9);
}

bool holds_bidi_control(std::string_view uri) {
    for (std::size_t at = 0; at < uri.size(); ++at)
        if (bidi_control_at(uri, at)) return true;
    return false;
}

}  // namespace

bool is_app_uri(std::string_view uri, const AppOrigin& origin) {
    if (!has_scheme(uri, origin.scheme)) return false;
    auto rest = uri.substr(origin.scheme.size() + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    // The authority runs to the first "/", "?" or "#"; anything but the bare host (a port, user
    // information, a longer name) is another origin.
    const auto end = rest.find_first_of("/?#");
    return ascii_iequals(rest.substr(0, end), origin.host);
}

bool is_app_page_uri(std::string_view uri, const AppOrigin& origin) {
    if (!is_app_uri(uri, origin)) return false;
    const auto authority = uri.find("//") + 2;
    auto rest = uri.substr(authority);
    rest = rest.substr(rest.find_first_of("/?#") == std::string_view::npos
                           ? rest.size()
                           : rest.find_first_of("/?#"));
    const auto path = rest.substr(0, rest.find_first_of("?#"));
    return path.empty() || path == "/";
}

bool keep_context_menu_item(std::string_view name) {
    static constexpr std::string_view kept[] = {
        "copy", "cut",   "paste",      "pasteAndMatchStyle", "selectAll", "undo",
        "redo", "emoji", "spellCheck", "copyLinkLocation",   "copyImage", "copyImageLocation"};
    return std::find(std::begin(kept), std::end(kept), name) != std::end(kept);
}

bool is_web_uri(std::string_view uri) {
    return has_scheme(uri, "http") || has_scheme(uri, "https");
}

std::optional<OutsideLink> outside_link_kind(std::string_view uri) {
    if (is_web_uri(uri)) return OutsideLink::web;
    if (has_scheme(uri, "mailto")) return OutsideLink::mail;
    return std::nullopt;
}

Verdict navigation_verdict(std::string_view uri, bool user_gesture, const AppOrigin& origin) {
    if (is_app_uri(uri, origin) || is_frame_document(uri) || has_scheme(uri, "blob"))
        return Verdict::allow;
    if (outside_link_kind(uri) && user_gesture) return Verdict::open_external;
    return Verdict::refuse;
}

Verdict new_window_verdict(std::string_view uri, bool user_gesture) {
    return outside_link_kind(uri) && user_gesture ? Verdict::open_external : Verdict::refuse;
}

std::optional<std::string> open_link_refusal(std::string_view uri) {
    if (uri.size() > MAX_LINK_BYTES) return "The link's address is too long to open";
    // A line break or other control character has no place in an address, and in a mailto:
    // address it could add headers to the message.
    const bool control = std::any_of(uri.begin(), uri.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control || holds_bidi_control(uri)) return "The link's address is not valid";
    const auto kind = outside_link_kind(uri);
    if (!kind) return "Only web and email links can be opened";
    // "https:" or "mailto:" alone names nothing to open.
    if (uri.substr(scheme_of(uri).size() + 1).find_first_not_of(" /") == std::string_view::npos)
        return "The link's address is not valid";
    return std::nullopt;
}

std::string no_program_text(OutsideLink kind) {
    return kind == OutsideLink::web ? "No web browser is set up on this computer"
                                    : "No mail program is set up on this computer";
}

std::string launch_failed_text(OutsideLink kind, std::string_view detail) {
    std::string text = kind == OutsideLink::web ? "The web browser could not be started"
                                                : "The mail program could not be started";
    if (!detail.empty()) text.append(": ").append(detail);
    return text;
}

}  // namespace parchway
