#include "proxy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace parchway {
namespace {

constexpr std::array<const char*, 7> PROXY_VARIABLES = {
    "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

const std::string* variable(const ProxyEnvironment& environment, const char* name) {
    const auto it = environment.find(name);
    return it == environment.end() || trim(it->second).empty() ? nullptr : &it->second;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The proxy as failures may show it: never with its credentials.
std::string shown(std::string_view url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + "***@" + std::string(url.substr(at + 1));
}

std::optional<boost::asio::ip::address> address_of(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

// Whether `host` lies in `network` (an address, with "/bits" for a range).
bool address_in(const boost::asio::ip::address& host, std::string_view network) {
    std::optional<int> bits;
    if (const auto slash = network.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = network.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        bits = std::stoi(std::string(digits));
        network = network.substr(0, slash);
    }
    const auto net = address_of(network);
    if (!net || net->is_v4() != host.is_v4()) return false;
    const auto bytes = [](const boost::asio::ip::address& a) {
        if (a.is_v4()) {
            const auto b = a.to_v4().to_bytes();
            return std::vector<unsigned char>(b.begin(), b.end());
        }
        const auto b = a.to_v6().to_bytes();
        return std::vector<unsigned char>(b.begin(), b.end());
    };
    const auto h = bytes(host), n = bytes(*net);
    const int total = static_cast<int>(h.size()) * 8;
    const int prefix = bits ? *bits : total;
    if (prefix > total) return false;
    for (int i = 0; i < prefix; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((h[static_cast<std::size_t>(i / 8)] & mask) !=
            (n[static_cast<std::size_t>(i / 8)] & mask))
            return false;
    }
    return true;
}

// An entry without its port: "name:443" -> "name", "[::1]:443" -> "[::1]"; a bare IPv6 address
// (more than one colon) has none.
std::string_view without_port(std::string_view entry) {
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        return close == std::string_view::npos ? entry : entry.substr(0, close + 1);
    }
    const auto colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        return entry.substr(0, colon);
    return entry;
}

}  // namespace

ProxyEnvironment proxy_environment_of_process() {
    ProxyEnvironment environment;
    for (const char* name : PROXY_VARIABLES) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            environment[name] = value;
    }
    return environment;
}

std::string HttpProxy::where() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

HttpProxy parse_http_proxy(std::string_view given) {
    const std::string_view url = trim(given);
    HttpProxy proxy;
    proxy.url = std::string(url);
    std::string_view rest = url;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::string name = lower(url.substr(0, scheme));
        if (name != "http")
            throw std::invalid_argument("the proxy " + shown(url) + " is a " + name +
                                        ":// proxy; speech goes only through http:// proxies");
        rest = url.substr(scheme + 3);
    }
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        const auto colon = credentials.find(':');
        proxy.user = percent_decoded(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.password = percent_decoded(credentials.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("the proxy " + shown(url) + " cannot be read");
        proxy.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                throw std::invalid_argument("the proxy " + shown(url) + " cannot be read");
            port = after.substr(1);
        }
        if (!address_of(proxy.host) || address_of(proxy.host)->is_v4())
            throw std::invalid_argument("the proxy " + shown(url) + " cannot be read");
    } else {
        const auto colon = rest.find(':');
        proxy.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
        const bool name_ok =
            !proxy.host.empty() && std::all_of(proxy.host.begin(), proxy.host.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
            });
        if (!name_ok) throw std::invalid_argument("the proxy " + shown(url) + " cannot be read");
    }
    if (!port.empty()) {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::invalid_argument("the proxy " + shown(url) + " has no valid port");
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            throw std::invalid_argument("the proxy " + shown(url) + " has no valid port");
        proxy.port = static_cast<std::uint16_t>(number);
    }
    return proxy;
}

bool no_proxy_names(std::string_view no_proxy, std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string name = lower(host.ends_with('.') ? host.substr(0, host.size() - 1) : host);
    const auto address = address_of(name);
    std::size_t at = 0;
    while (at < no_proxy.size()) {
        const auto end = std::min(no_proxy.find_first_of(", \t\r\n", at), no_proxy.size());
        std::string_view entry = no_proxy.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (address) {
            if (address_in(*address, without_port(entry))) return true;
            continue;
        }
        entry = without_port(entry);
        while (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.ends_with('.')) entry.remove_suffix(1);
        if (entry.empty()) continue;
        const std::string suffix = lower(entry);
        if (name == suffix) return true;
        if (name.size() > suffix.size() && name.ends_with(suffix) &&
            name[name.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<HttpProxy> proxy_for(const ProxyEnvironment& environment, bool tls,
                                   std::string_view host) {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const std::string* list = variable(environment, name)) {
            if (no_proxy_names(*list, host)) return std::nullopt;
            break;  // the lower-case one wins, as with curl
        }
    }
    const std::array<const char*, 4> https_order = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                    "ALL_PROXY"};
    const std::array<const char*, 4> http_order = {"http_proxy", "all_proxy", "ALL_PROXY", nullptr};
    for (const char* name : tls ? https_order : http_order) {
        if (name == nullptr) break;
        if (const std::string* url = variable(environment, name)) return parse_http_proxy(*url);
    }
    return std::nullopt;
}

}  // namespace parchway
