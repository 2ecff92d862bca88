#pragma once
// Which proxy the speech client goes through, decided as curl decides it from the usual
// environment variables, so that the voice list and the spoken sentences take the same road.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

// The proxy variables as the process has them, by name ("https_proxy", "NO_PROXY", ...);
// variables that are unset or empty are left out.
using ProxyEnvironment = std::map<std::string, std::string>;

ProxyEnvironment proxy_environment_of_process();

// An HTTP proxy that opens tunnels with CONNECT.
struct HttpProxy {
    std::string host;  // a name or an address, IPv6 without brackets
    std::uint16_t port = 1080;
    std::optional<std::string> user;  // percent-decoded
    std::string password;             // percent-decoded
    std::string url;                  // as given, for the HTTP client

    // "host:port", without credentials: what failures name.
    std::string where() const;
};

// The proxy for a request to `host` (a name or an address) over TLS or not:
// https_proxy, HTTPS_PROXY (over TLS) or http_proxy (without; curl ignores HTTP_PROXY), then
// all_proxy, ALL_PROXY; none when no_proxy (or NO_PROXY) names the host. Throws
// std::invalid_argument for a proxy that is not an http:// proxy or cannot be read: the speech
// client then fails with that text rather than go around a proxy the user set.
std::optional<HttpProxy> proxy_for(const ProxyEnvironment& environment, bool tls,
                                   std::string_view host);

// "[http://][user[:password]@]host[:port][/]"; throws std::invalid_argument.
HttpProxy parse_http_proxy(std::string_view url);

// Whether a no_proxy list names `host`: "*" names every host; entries are separated by commas
// or white space; a leading dot and a ":port" are ignored; a name matches itself and every name
// below it ("example.com" matches "speech.example.com", not "badexample.com"), case-insensitive;
// an address matches the same address or, written "address/bits", every address in that range.
bool no_proxy_names(std::string_view no_proxy, std::string_view host);

}  // namespace parchway
