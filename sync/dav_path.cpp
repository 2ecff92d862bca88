/*
 * Turns typed server addresses, paths named by the page and redirect targets into absolute URLs,
 * refusing what would lead out of the account's folder. An address goes through server_address and
 * sync_folder, whose result is the folder that joined_url and redirect_in_folder work from. A path
 * must pass checked_path before joined_url encodes it. The functions keep no state between calls,
 * and the folder path's closing '/' is what both the joining and the prefix test rely on. Two
 * further rules stand apart: which hosts may be reached over plain http, and how a status is
 * worded for the reader.
 */
#include "sync/dav_path.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/percent_text.hpp"

namespace parchway {
namespace {

// Counted in bytes before any encoding, so an accepted text can grow to three times this once each
// byte becomes "%XX".
constexpr std::size_t MAX_PATH_TEXT = 4096;

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" (C3 A9) gives "%C3%A9".
// Whether '%' is in also_kept decides if escapes already in the text survive or are encoded again.
std::string encoded(std::string_view text, std::string_view also_kept) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (unreserved(c) || also_kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // Made unsigned before the shift: where char is signed, a byte of 0x80 or more would
            // give a negative index into digits.
            const auto b = static_cast<std::uint8_t>(c);
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// Keeps empty segments: "a/b/" gives "a", "b" and "", and an empty path gives one empty segment.
// Callers decide whether an empty one is allowed. The views point into the caller's text, which
// must outlive them.
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// A server path as typed, encoded where needed and with '/' at both ends; ".." refused.
std::string server_path(std::string_view path) {
    // '%' is kept here, unlike in joined_url, so an address pasted already encoded is not encoded
    // twice: "/my files" and "/my%20files" both become "/my%20files/".
    std::string out = encoded(path, "/%!$&'()*+,;=:@");
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    if (out.back() != '/') out += '/';
    for (const std::string_view segment : segments_of(std::string_view(out).substr(1))) {
        // Compared after decoding, so that "%2e%2e" is refused like "..", and "a%2Fb" cannot bring
        // in a separator that the split did not see.
        const std::string plain = percent_decoded(segment);
        if (plain == "." || plain == ".." || plain.find('/') != std::string::npos)
            throw SyncError("the server address must not contain \".\" or \"..\" as a folder");
    }
    return out;
}

std::string default_port(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// Splits an absolute http(s) URL; nullopt for anything else, or when it carries a user name,
// a query or a fragment.
std::optional<ServerAddress> split_url(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    ServerAddress a;
    a.scheme = ascii_lower(url.substr(0, colon));
    if (a.scheme != "http" && a.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    const auto path_at = rest.find('/');
    const std::string_view authority = rest.substr(0, path_at);
    const std::string_view path =
        path_at == std::string_view::npos ? std::string_view("/") : rest.substr(path_at);
    // The authority is searched for '?' and '#' as well because it runs to the first '/': in
    // "host?x" the query would otherwise end up in the host name.
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        path.find_first_of("?#") != std::string_view::npos ||
        authority.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string_view port;
    // An IPv6 address has colons of its own, so it must stand in brackets for the port to be
    // found. The host is stored without them, and origin() puts them back.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.host = ascii_lower(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto c = authority.find(':');
        a.host = ascii_lower(authority.substr(0, c));
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (a.host.empty() || holds_control_character(a.host) ||
        a.host.find_first_of(" /\\") != std::string::npos)
        return std::nullopt;
    if (!port.empty()) {
        // Five digits at most keep the sum below from overflowing; the range test then refuses
        // values such as 70000.
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        // Written back from the number, so "0443" becomes "443", and the scheme's own port becomes
        // empty. Two spellings of one address thus compare equal, which redirect_in_folder needs.
        a.port = std::to_string(value);
        if (a.port == default_port(a.scheme)) a.port.clear();
    }
    a.path = std::string(path);
    return a;
}

}  // namespace

// A colon in the host can only mean an IPv6 address here, since split_url cuts other hosts at the
// first colon.
std::string ServerAddress::origin() const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + h + (port.empty() ? "" : ":" + port);
}

std::string ServerAddress::url() const { return origin() + path; }

ServerAddress server_address(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) throw SyncError("the server address is empty");
    if (text.size() > MAX_PATH_TEXT) throw SyncError("the server address is too long");
    if (holds_control_character(text))
        throw SyncError("the server address holds control characters");
    std::string url(text);
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        url = "https://" + url;
    } else {
        // Tested ahead of split_url, which would refuse another scheme too but could not say why.
        const std::string scheme = ascii_lower(url.substr(0, scheme_end));
        if (scheme != "http" && scheme != "https")
            throw SyncError("the server address must start with https:// (or http://)");
    }
    auto a = split_url(url);
    if (!a) {
        if (url.find('@') != std::string::npos)
            throw SyncError("give the user name apart, not in the server address");
        throw SyncError("the server address cannot be read: " + std::string(text));
    }
    a->path = server_path(a->path);
    return *a;
}

// Needs the closing '/' that server_address ensures: "/dav/" becomes "/dav/Parchway/".
ServerAddress sync_folder(const ServerAddress& server) {
    ServerAddress folder = server;
    folder.path += std::string(SYNC_FOLDER) + "/";
    return folder;
}

std::string checked_path(std::string_view path) {
    if (path.size() > MAX_PATH_TEXT) throw SyncError("the path is too long");
    if (holds_control_character(path)) throw SyncError("the path holds control characters");
    if (path.find('\\') != std::string_view::npos)
        throw SyncError("the path must not contain a backslash");
    if (path.find("://") != std::string_view::npos || path.starts_with("//"))
        throw SyncError("the path must lie inside the Parchway folder, not name another address");
    // One '/' is enough to remove, as a path starting with two was refused above.
    if (path.starts_with("/")) path.remove_prefix(1);
    if (path.empty()) return "";
    std::string_view body = path;
    // Only one closing '/' is set aside, so "books/" passes while "books//" leaves an empty
    // segment and is refused. The returned path still has its '/', which marks a folder.
    if (body.ends_with("/")) body.remove_suffix(1);
    for (const std::string_view segment : segments_of(body)) {
        if (segment.empty()) throw SyncError("the path has an empty part (\"//\")");
        const std::string plain = percent_decoded(segment);
        if (plain == "." || plain == "..")
            throw SyncError("the path must not contain \".\" or \"..\"");
        if (plain.find_first_of("/\\") != std::string::npos || holds_control_character(plain))
            throw SyncError("the path hides a separator in an escape");
        // Some servers drop what follows ';' in a segment as a path parameter, so "..;" would
        // climb out of the folder there; no path of the page's has one.
        if (plain.find(';') != std::string::npos)
            throw SyncError("the path must not contain \";\"");
    }
    return std::string(path);
}

// Expects the result of checked_path, which has no leading '/', because the folder's URL already
// ends in one. '%', '?' and '#' are encoded as plain characters of a name: "50% #1" becomes
// "50%25%20%231", so a name cannot start a query or a fragment.
std::string joined_url(const ServerAddress& folder, std::string_view checked) {
    return folder.url() + encoded(checked, "/!$&'()*+,;=:@");
}

std::optional<std::string> redirect_in_folder(std::string_view current, std::string_view location,
                                              const ServerAddress& folder) {
    if (location.empty() || location.size() > MAX_PATH_TEXT || holds_control_character(location))
        return std::nullopt;
    std::string absolute;
    if (location.find("://") != std::string_view::npos) {
        absolute = std::string(location);
    } else if (location.starts_with("//")) {
        absolute = folder.scheme + ":" + std::string(location);
    } else if (location.starts_with("/")) {
        absolute = folder.origin() + std::string(location);
    } else {
        // The query goes first, since a '/' inside it would be taken for the last one of the path.
        // From ".../Parchway/a/b", the location "c" then leads to ".../Parchway/a/c".
        const auto cut = current.find('?');
        const std::string_view base = current.substr(0, cut);
        absolute = std::string(base.substr(0, base.rfind('/') + 1)) + std::string(location);
    }
    const auto target = split_url(absolute);
    if (!target || target->scheme != folder.scheme || target->host != folder.host ||
        target->port != folder.port)
        return std::nullopt;
    // The folder's closing '/' keeps a neighbour such as "/dav/Parchway2/" from matching
    // "/dav/Parchway/". The test is on text alone, so "/dav/Parchway/../x" passes it and is left
    // to the segment check below.
    if (!target->path.starts_with(folder.path)) return std::nullopt;
    for (const std::string_view segment : segments_of(target->path)) {
        const std::string plain = percent_decoded(segment);
        if (plain == "." || plain == ".." || plain.find_first_of("/\\") != std::string::npos)
            return std::nullopt;
    }
    // Inside the folder no segment carries a path parameter, for the same reason as in
    // checked_path ("..;" is ".." to some servers).
    if (percent_decoded(std::string_view(target->path).substr(folder.path.size())).find(';') !=
        std::string::npos)
        return std::nullopt;
    return target->url();
}

// Takes the host without brackets, as ServerAddress holds it. Names are not looked up: apart from
// "localhost", whatever does not parse as a numeric address gets false.
bool plain_http_allowed(std::string_view host) {
    if (ascii_iequals(host, "localhost")) return true;
    const std::string text(host);
    std::array<std::uint8_t, 16> b{};
    if (inet_pton(AF_INET, text.c_str(), b.data()) == 1) {
        // The mask leaves the upper four bits of the second byte, so 172.16 to 172.31 pass (31 &
        // 0xf0 is 16) and 172.32 does not.
        return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
               (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
    }
    if (inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return false;
    const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (b == loopback) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7, unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10, link-local
    // An IPv4 address written as IPv6 counts as itself.
    bool mapped = b[10] == 0xff && b[11] == 0xff;
    for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
    if (mapped) {
        const std::string v4 = std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
                               std::to_string(b[14]) + "." + std::to_string(b[15]);
        return plain_http_allowed(v4);
    }
    return false;
}

std::string sign_in_reason(long status) {
    switch (status) {
    case 401: return "wrong user name or password";
    case 403: return "the server refused this account access to the address";
    case 404: return "there is no folder at this address on the server";
    // A WebDAV server answers a PROPFIND that succeeds with 207, so a plain 200 points to an
    // ordinary web page, while 405 and 501 say the method is not supported.
    case 200:
    case 405:
    case 501: return "the address is not a WebDAV folder";
    case 407: return "a proxy on the way asks for a sign-in of its own";
    case 507: return "the server has no room left for this account";
    default: break;
    }
    // The ranges come after the exact cases, so 507 keeps its own wording instead of the general
    // one for 500 and above.
    if (status >= 300 && status < 400)
        return "the server sends this address elsewhere (HTTP " + std::to_string(status) + ")";
    if (status >= 500) return "the server failed (HTTP " + std::to_string(status) + ")";
    return "the server answered HTTP " + std::to_string(status);
}

}  // namespace parchway
