#pragma once
// The content policy that the window sends with the page as a real response header. A policy in
// a meta element binds only what the parser meets after it; the header binds the whole document
// from its first byte, and every srcdoc or blob: frame that the page makes inherits it, so a
// chapter frame stays under it even if its own meta policy were lost.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parchway {

// Gives the source expression that allows one inline script, e.g. 'sha256-…' (quotes included).
using ScriptHash = std::function<std::string(std::string_view script)>;

// The engines' own form: 'sha256-' and the Base64 of the script's SHA-256, in single quotes.
std::string script_hash_source(std::string_view script);

struct PagePolicies {
    std::vector<std::string> meta;  // content of each Content-Security-Policy meta in <head>
    std::vector<std::string> inline_scripts;  // text of each <script> without src, in order
};

// Reads what the page says about its own policy and scripts. Comments and the text of raw-text
// elements (script, style, title, textarea and the like) are skipped, so a policy or a script
// shown as text in them counts for nothing.
PagePolicies read_page_policies(std::string_view html);

// The header's policy: the page's own meta policies, as the page wrote them (several are joined
// into one list, which the engine enforces each of), so a published page keeps the policy it
// was built with. A page without one gets the host's own strict policy, under which only the
// page's inline scripts run, by hash.
std::string page_header_policy(std::string_view html, const ScriptHash& hash);

// The page is one HTML file of a few megabytes at most; anything far larger is not the page.
inline constexpr std::uintmax_t MAX_PAGE_BYTES = 64u << 20;

// The page file's bytes, as the window serves them; throws std::runtime_error naming the file
// when it cannot be read or is too large to be the page.
std::string read_page_file(const std::filesystem::path& page);

}  // namespace parchway
