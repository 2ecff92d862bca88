/*
 * Works out the Content-Security-Policy header for an HTML page from the page's own text.
 * read_page_policies() scans the markup once, without building a tree, and collects the policies
 * in the head's meta tags and the text of inline scripts. page_header_policy() repeats those
 * policies if there are any; otherwise it builds a strict one that admits the inline scripts by
 * hash. read_page_file() loads a page within a size limit, and script_hash_source() produces a
 * hash in the form that such a policy takes.
 */
#include "app/page_policy.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <optional>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "base/utf8_path.hpp"

namespace parchway {
namespace {

constexpr std::string_view SPACE = " \t\n\f\r";

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (ascii_iequals(text.substr(i, word.size()), word)) return i;
    return std::string_view::npos;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The few character references that a policy or a script's attributes may need.
std::string decode_references(std::string_view value) {
    // The output is not scanned again, so a reference is decoded once: "&amp;lt;" becomes "&lt;"
    // and not "<".
    static const std::pair<std::string_view, char> named[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        bool done = false;
        for (const auto& [name, c] : named) {
            if (value.substr(i, name.size()) == name) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        // &#NN; and &#xHH; for ASCII only; anything else stays as written.
        const std::size_t semicolon = value.find(';', i);
        // The semicolon may be at most six characters after the ampersand, so "&#0039;" is decoded
        // and "&#00039;" stays as written.
        if (value.substr(i, 2) == "&#" && semicolon != std::string_view::npos &&
            semicolon - i <= 6) {
            const bool hex = value.size() > i + 2 && ascii_lower(value[i + 2]) == 'x';
            // For "&#x27;" the semicolon is 5 characters on, so 5 - 3 = 2 digits are taken: "27"
            // in base 16 is 39, an apostrophe.
            const std::string digits(
                value.substr(i + (hex ? 3 : 2), semicolon - i - (hex ? 3 : 2)));
            const bool valid =
                !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char d) {
                    return (d >= '0' && d <= '9') ||
                           (hex && ascii_lower(d) >= 'a' && ascii_lower(d) <= 'f');
                });
            // std::stoul throws on text that is no number, so it is called only once the digits
            // are checked. The length limit above leaves at most four, which cannot overflow.
            const unsigned long code = valid ? std::stoul(digits, nullptr, hex ? 16 : 10) : 0;
            if (valid && code > 0 && code < 0x80) {
                out += static_cast<char>(code);
                i = semicolon + 1;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

struct Tag {
    std::string name;                                             // lower case
    std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case
    std::size_t end = 0;                                          // just after the '>'

    // Gives the first attribute of that name, as an HTML parser keeps the first of a repeated one.
    // Null means absent; an attribute without a value gives an empty string. The pointer is good
    // only as long as the Tag.
    const std::string* attribute(std::string_view wanted) const {
        for (const auto& [key, value] : attributes)
            if (key == wanted) return &value;
        return nullptr;
    }
};

// The start tag at text[at] == '<', or nothing when no tag name follows.
std::optional<Tag> read_start_tag(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    // Text such as "<3" and a "<!DOCTYPE" end here, since neither has a letter after the '<'.
    if (i >= text.size() || !is_letter(text[i])) return std::nullopt;
    Tag tag;
    while (i < text.size() && SPACE.find(text[i]) == std::string_view::npos && text[i] != '/' &&
           text[i] != '>')
        tag.name += ascii_lower(text[i++]);
    // Each pass skips spaces and slashes, then either ends the tag or reads one attribute.
    for (;;) {
        while (i < text.size() && (SPACE.find(text[i]) != std::string_view::npos || text[i] == '/'))
            ++i;
        // A tag that is never closed keeps what was read so far, and its end at the end of the
        // text stops the caller's scan.
        if (i >= text.size()) {
            tag.end = text.size();
            return tag;
        }
        if (text[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        // An '=' in first place belongs to the name, as in HTML: `=a="b"` gives the name "=a" and
        // the value "b".
        std::string name;
        while (i < text.size() && SPACE.find(text[i]) == std::string_view::npos && text[i] != '/' &&
               text[i] != '>' && (text[i] != '=' || name.empty()))
            name += ascii_lower(text[i++]);
        while (i < text.size() && SPACE.find(text[i]) != std::string_view::npos) ++i;
        std::string value;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && SPACE.find(text[i]) != std::string_view::npos) ++i;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char quote = text[i++];
                // A quoted value may hold '>' and spaces. Without a closing quote it runs to the
                // end of the text, and the min() below keeps i from passing that end.
                const std::size_t close = std::min(text.find(quote, i), text.size());
                value = decode_references(text.substr(i, close - i));
                i = std::min(close + 1, text.size());
            } else {
                // An unquoted value ends at a space or '>' but not at a slash, so src=/a.js keeps
                // its whole path.
                const std::size_t start = i;
                while (i < text.size() && SPACE.find(text[i]) == std::string_view::npos &&
                       text[i] != '>')
                    ++i;
                value = decode_references(text.substr(start, i - start));
            }
        }
        tag.attributes.emplace_back(std::move(name), std::move(value));
    }
}

// Elements whose content is passed over as text, so that a "<meta" inside a script's string or a
// title is not taken for a tag.
bool is_raw_text(std::string_view name) {
    static constexpr std::string_view raw[] = {"script",   "style",    "title",   "textarea",
                                               "xmp",      "iframe",   "noembed", "noframes",
                                               "noscript", "plaintext"};
    return std::find(std::begin(raw), std::end(raw), name) != std::end(raw);
}

// What the engine hashes: the script's text after the parser turned CR LF and CR into LF.
std::string parsed_text(std::string_view raw) {
    // The hash has to be taken over the same characters that the engine sees, or the script would
    // be blocked. "a\r\nb\rc" becomes "a\nb\nc".
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

}  // namespace

PagePolicies read_page_policies(std::string_view html) {
    PagePolicies found;
    // Starts true because a page may leave out its head tag; once cleared it is never set again.
    bool in_head = true;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            // An unclosed comment swallows the rest of the page, so nothing after it counts.
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (html.substr(i, 2) == "</") {
            if (ascii_iequals(html.substr(i + 2, 4), "head")) in_head = false;
            i += 2;
            continue;
        }
        auto tag = read_start_tag(html, i);
        if (!tag) {
            ++i;
            continue;
        }
        i = tag->end;
        if (tag->name == "body") in_head = false;
        // Only policies in the head are collected, because browsers ignore a policy in a meta tag
        // elsewhere.
        if (tag->name == "meta" && in_head) {
            const std::string* equiv = tag->attribute("http-equiv");
            const std::string* content = tag->attribute("content");
            if (equiv != nullptr && content != nullptr &&
                ascii_iequals(*equiv, "content-security-policy"))
                found.meta.push_back(*content);
        }
        if (is_raw_text(tag->name)) {
            // The content runs up to the matching closing tag in any letter case, or to the end of
            // the page when there is none.
            const std::size_t close = find_ci(html, "</" + tag->name, i);
            const std::size_t end = close == std::string_view::npos ? html.size() : close;
            // A script with a src attribute, even an empty one, does not run its inline text, so
            // there is nothing to hash.
            if (tag->name == "script" && tag->attribute("src") == nullptr)
                found.inline_scripts.push_back(parsed_text(html.substr(i, end - i)));
            // Stops at the closing tag itself, which the next pass then handles like any other.
            i = end;
        }
    }
    return found;
}

std::string page_header_policy(std::string_view html, const ScriptHash& hash) {
    const PagePolicies page = read_page_policies(html);
    std::string policy;
    if (!page.meta.empty()) {
        // Commas separate whole policies in one header, and a browser enforces all of them
        // together. "img-src data:" and "object-src 'none'" become "img-src data:, object-src
        // 'none'".
        for (const auto& text : page.meta) {
            if (!policy.empty()) policy += ", ";
            policy += text;
        }
        return policy;
    }
    std::string scripts;
    for (const auto& script : page.inline_scripts) {
        const std::string source = hash(script);
        // Scripts with the same text have the same hash, which is listed once. The leading space
        // separates it from "script-src" or from the hash before it.
        if (scripts.find(source) == std::string::npos) scripts += ' ' + source;
    }
    if (scripts.empty()) scripts = " 'none'";
    // Kinds of content not named here fall back to default-src 'none'. base-uri and form-action
    // have no such fallback, so they have to be spelled out.
    return "default-src 'none'; script-src" + scripts +
           "; style-src 'unsafe-inline'; img-src blob: data:; font-src blob: data:; "
           "media-src blob: data:; connect-src 'self' blob:; frame-src 'self' blob:; "
           "object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string read_page_file(const std::filesystem::path& page) {
    std::error_code ec;
    // The size is checked before the buffer is allocated, so an oversized file is refused without
    // being loaded.
    const auto size = std::filesystem::file_size(page, ec);
    if (ec) throw std::runtime_error("cannot read " + utf8_of(page) + ": " + ec.message());
    if (size > MAX_PAGE_BYTES)
        throw std::runtime_error(utf8_of(page) + " is too large to be the page (" +
                                 std::to_string(size) + " bytes)");
    // Binary mode keeps line endings as they are; on Windows, text mode would give fewer bytes
    // than the file's size and the read would fail.
    std::ifstream in(page, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Reads exactly the size found above: a file that has shrunk since then throws, and one that
    // has grown is cut there. An empty file gives an empty string.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + utf8_of(page));
    return bytes;
}

std::string script_hash_source(std::string_view script) {
    // The raw digest is encoded, not its hexadecimal form: 32 bytes become 44 base64 characters.
    // The single quotes are part of the policy's syntax.
    const Sha256Digest digest = sha256(script);
    return "'sha256-" +
           base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

}  // namespace parchway
