// The HTTP client on WinHTTP. The only file that knows WinHTTP: it replaces http_client_curl.cpp
// on Windows and keeps http_client.hpp.
//
// Where Windows differs from the libcurl client:
// - Certificates are checked against the system's store. A CA file is refused with a clear
//   setup failure: an authority is trusted on Windows by adding it to that store.
// - Addresses already looked up are not used: WinHTTP cannot be handed them. Its own lookup is
//   bounded by the connect limit.
// - With no proxy given, the user's settings decide as a browser's would: automatic detection
//   or a configuration script first, then the user's named proxy and its exceptions.
// - Redirects are followed here rather than by WinHTTP, so that every hop is checked. They go
//   as libcurl's do: the method stays on every hop, the body only through 307 and 308, and an
//   Authorization or Cookie header given goes to the first server alone.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/duration_text.hpp"
#include "net/http_client.hpp"
#include "net/winhttp_support.hpp"

namespace parchway {
namespace {

using namespace winhttp;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// As many as libcurl's client keeps: a server sending endless headers must not fill memory.
constexpr std::size_t MAX_HEADERS = 200;
// A body goes out in pieces of this size, each its own wait.
constexpr DWORD UPLOAD_PIECE = 64 * 1024;

[[noreturn]] void fail_setup(const char* what) {
    throw HttpError(HttpStep::setup, std::string("cannot set up the request: ") + what + ": " +
                                         error_text(GetLastError()));
}

// The scheme of an address, lower case; "https" when it names none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    const auto slash = url.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon))
        return "https";
    return ascii_lower(url.substr(0, colon));
}

std::string with_scheme(const std::string& url) {
    const auto colon = url.find(':');
    const auto slash = url.find('/');
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon))
        return "https://" + (url.starts_with("//") ? url.substr(2) : url);
    return url;
}

// A Location header made absolute against the address that gave it.
std::string resolve_location(const std::string& base, const std::string& location) {
    const auto colon = location.find(':');
    const auto first_special = location.find_first_of("/?#");
    if (colon != std::string::npos && (first_special == std::string::npos || colon < first_special))
        return location;  // names its own scheme
    const std::string scheme = scheme_of(base);
    const auto authority_start = base.find("//") + 2;
    const auto path_start = base.find_first_of("/?#", authority_start);
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with("//")) return scheme + ":" + location;
    if (location.starts_with("/")) return origin + location;
    std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    if (location.starts_with("?")) return origin + path + location;
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

struct Target {
    std::string url;
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with its query

    bool same_server(const Target& other) const {
        return secure == other.secure && port == other.port && host == other.host;
    }
};

Target parse(const std::string& url) {
    Target t;
    t.url = url;
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https")
        throw HttpError(HttpStep::address, "bad address: " + url +
                                               ": only http:// and https:// addresses are fetched");
    t.secure = scheme == "https";
    const std::wstring whole = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(whole.c_str(), static_cast<DWORD>(whole.size()), 0, &parts) ||
        parts.dwHostNameLength == 0)
        throw HttpError(HttpStep::address, "bad address: cannot read the URL " + url);
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    // WinHTTP passes on hosts that no lookup could take ("[bad"): they are the address's fault.
    const bool bracketed = t.host.front() == L'[';
    const bool closed = !bracketed || (t.host.size() > 1 && t.host.back() == L']');
    const std::wstring_view inner =
        bracketed && closed ? std::wstring_view(t.host).substr(1, t.host.size() - 2) : t.host;
    if (!closed || inner.find_first_of(L"[] \t") != std::wstring_view::npos)
        throw HttpError(HttpStep::address, "bad address: cannot read the URL " + url);
    t.port = parts.nPort;
    t.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays with the reader.
    if (const auto hash = t.path.find(L'#'); hash != std::wstring::npos) t.path.resize(hash);
    if (t.path.empty()) t.path = L"/";
    return t;
}

HttpStep step_of(DWORD code) {
    if (certificate_failure(code) || code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)
        return HttpStep::tls;
    if (timed_out(code)) return HttpStep::timed_out;
    switch (code) {
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return HttpStep::address;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpStep::lookup;
    case ERROR_WINHTTP_CANNOT_CONNECT: return HttpStep::connect;
    case ERROR_NOT_ENOUGH_MEMORY: return HttpStep::setup;
    default: return HttpStep::transfer;
    }
}

// What a request was waiting for when it failed: a connection, the first answer on one that was
// made (the TLS handshake's, or a proxy's), or data.
enum class Waiting { connection, handshake, data };

// Notes that the socket is connected, into the bool the request's context points at. Called on
// the requesting thread: the session is synchronous.
void CALLBACK note_connected(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context != 0)
        *reinterpret_cast<bool*>(context) = true;
}

// One request: its bounds and its clock.
class Exchange {
public:
    explicit Exchange(const HttpRequest& request) : _request(request), _started(Clock::now()) {}

    // What is left of the whole bound, or the given bound when that is nearer or there is none.
    int within(milliseconds bound) const {
        if (_request.total_limit.count() > 0) {
            const auto left = _request.total_limit -
                              std::chrono::duration_cast<milliseconds>(Clock::now() - _started);
            bound = std::min(bound, std::max(left, milliseconds(1)));
        }
        return static_cast<int>(std::clamp<long long>(bound.count(), 1, 0x7fffffff));
    }
    bool whole_over() const {
        return _request.total_limit.count() > 0 && Clock::now() - _started >= _request.total_limit;
    }
    [[noreturn]] void whole_timed_out() const {
        HttpError e(HttpStep::timed_out, "timed out: the request took longer than " +
                                             duration_text(_request.total_limit));
        e.whole = true;
        throw e;
    }
    // Who took the connection when a proxy is used: the party that then failed to answer.
    void through_proxy(bool proxied) { _party = proxied ? "the proxy" : "the server"; }
    [[noreturn]] void fail(DWORD code, Waiting waiting) const {
        const HttpStep step = step_of(code);
        if (step == HttpStep::timed_out) {
            // Each wait ran with the nearer of its own bound and what was left of the whole.
            if (whole_over()) whole_timed_out();
            if (waiting == Waiting::connection)
                throw HttpError(HttpStep::timed_out, "timed out: no connection within " +
                                                         duration_text(_request.connect_limit));
            // WinHTTP bounds the TLS handshake by the waits for data.
            if (waiting == Waiting::handshake)
                throw HttpError(HttpStep::timed_out,
                                "timed out: " + std::string(_party) +
                                    " took the connection but sent no answer within " +
                                    duration_text(_request.wait_limit));
            HttpError e(HttpStep::timed_out,
                        "timed out: no data for " + duration_text(_request.wait_limit));
            e.stalled = true;
            throw e;
        }
        throw HttpError(step, step_text(step) + ": " + error_text(code));
    }

private:
    const HttpRequest& _request;
    const char* _party = "the server";
    Clock::time_point _started;
};

void set_option(HINTERNET handle, DWORD option, DWORD value, const char* what) {
    if (!WinHttpSetOption(handle, option, &value, sizeof value)) fail_setup(what);
}

// The name of a header line as given, "" when it has none.
std::string_view header_name(std::string_view line) {
    const auto end = line.find_first_of(":;");
    return end == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, end));
}

// Credentials given for one server are not handed to the next one a redirect names.
bool private_header(std::string_view name) {
    return ascii_iequals(name, "authorization") || ascii_iequals(name, "cookie");
}

// The request's own headers, read as libcurl reads them so that callers write them once:
// "Name: value" is sent, "Name:" is not sent at all (nor WinHTTP's own header of that name) and
// "Name;" is sent with an empty value. A name given again is sent as well (on a line of its own
// or after a comma, which HTTP reads alike).
void add_headers(HINTERNET h, const std::vector<std::string>& headers, bool first_server) {
    std::vector<std::string> sent;
    for (const std::string& header : headers) {
        const std::string_view name = header_name(header);
        if (name.empty()) continue;
        if (!first_server && private_header(name)) continue;
        const char separator = header[header.find_first_of(":;")];
        const std::string_view value =
            trimmed(std::string_view(header).substr(header.find_first_of(":;") + 1));
        if (separator == ';' && !value.empty()) continue;  // not a header at all, as for libcurl
        if (separator == ':' && value.empty()) {
            // Removing a header that is not there fails harmlessly.
            const std::wstring removal = wide(std::string(name) + ":");
            WinHttpAddRequestHeaders(h, removal.c_str(), static_cast<DWORD>(removal.size()),
                                     WINHTTP_ADDREQ_FLAG_REPLACE);
            continue;
        }
        const bool again = std::any_of(
            sent.begin(), sent.end(), [&](const std::string& s) { return ascii_iequals(s, name); });
        const std::wstring line = wide(std::string(name) + ": " + std::string(value));
        // The first of a name replaces WinHTTP's own (User-Agent); the next add to it. An empty
        // value given to replace would remove the header instead.
        const bool add_only = again || value.empty();
        if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                      add_only
                                          ? WINHTTP_ADDREQ_FLAG_ADD
                                          : WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            fail_setup("the headers");
        sent.emplace_back(name);
    }
}

// The answer's headers from WinHTTP's raw head: the status line, then one header a line.
std::vector<std::pair<std::string, std::string>> header_list(std::string_view head) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && headers.size() < MAX_HEADERS) {
        at += 2;
        const auto end = head.find("\r\n", at);
        const std::string_view line =
            head.substr(at, end == std::string_view::npos ? end : end - at);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view name = trimmed(line.substr(0, colon));
            if (!name.empty())
                headers.emplace_back(ascii_lower(name),
                                     std::string(trimmed(line.substr(colon + 1))));
        }
        at = end;
    }
    return headers;
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
    if (!request.ca_file.empty())
        throw HttpError(HttpStep::setup,
                        "cannot set up the request: a CA file is not used on Windows, where the "
                        "system's certificate store decides; add the authority to the store");
    if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos)
        throw HttpError(HttpStep::setup, "cannot set up the request: the method \"" +
                                             request.method + "\" is not one word");
    if (request.body.size() > std::numeric_limits<DWORD>::max())
        throw HttpError(HttpStep::setup,
                        "cannot set up the request: the body is larger than "
                        "WinHTTP sends at once");
    Exchange exchange(request);
    std::string url = with_scheme(request.url);
    Target target = parse(url);

    // A proxy given is named to WinHTTP; it tunnels HTTPS and forwards plain HTTP.
    const bool named = request.proxy && !request.proxy->empty();
    std::wstring proxy_name;
    if (named) {
        // WinHTTP takes "host:port"; a scheme before it would be read as a host.
        std::string name = *request.proxy;
        if (ascii_lower(name).starts_with("http://")) name.erase(0, 7);
        proxy_name = wide(name);
        while (!proxy_name.empty() && proxy_name.back() == L'/') proxy_name.pop_back();
    }
    // None given: the user's settings choose, for the first address; every hop of its redirects
    // then goes the same way, with the user's exceptions applied to each.
    std::optional<std::string> users;
    Handle session =
        named
            ? Handle(WinHttpOpen(wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                 proxy_name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0))
        : request.proxy
            ? Handle(WinHttpOpen(wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))
            : open_session(wide(request.user_agent), wide(url), 0, users);
    if (!session) fail_setup("WinHTTP did not start");
    const bool proxied = named || users.has_value();
    exchange.through_proxy(proxied);
    if (request.accept_compressed) {
        // Older systems cannot unpack: then the server is not told that it may pack.
        DWORD all = WINHTTP_DECOMPRESSION_FLAG_ALL;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_DECOMPRESSION, &all, sizeof all);
    }

    HttpResponse response;
    bool any_secure = false;
    const Target first = target;
    const std::wstring method = wide(request.method);
    // 301, 302 and 303 leave the body behind, as libcurl's redirects do; 307 and 308 keep it.
    bool with_body = !request.body.empty();
    for (long hop = 0;; ++hop) {
        any_secure = any_secure || target.secure;
        if (exchange.whole_over()) exchange.whole_timed_out();
        const int connect_ms = exchange.within(request.connect_limit);
        const int wait_ms = exchange.within(request.wait_limit);
        if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, wait_ms, wait_ms))
            fail_setup("the timeouts");

        Handle connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
        if (!connection) exchange.fail(GetLastError(), Waiting::connection);
        Handle req(WinHttpOpenRequest(connection.get(), method.c_str(), target.path.c_str(),
                                      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!req) exchange.fail(GetLastError(), Waiting::connection);
        HINTERNET h = req.get();
        // Every hop is checked here: WinHTTP itself follows none.
        set_option(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER,
                   "the redirect policy");
        // The timeouts again on the request, since the whole bound may have shrunk them.
        if (!WinHttpSetTimeouts(h, connect_ms, connect_ms, wait_ms, wait_ms))
            fail_setup("the timeouts");
        // The head has a bound of its own (90 s unless set), apart from the receive timeout.
        set_option(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(wait_ms),
                   "the timeouts");
        add_headers(h, request.headers, target.same_server(first));

        // The head first, with the body's length, so that a failure there is one of connecting:
        // before the socket connected, or after it, while the handshake waited for an answer.
        bool connected = false;
        auto context = reinterpret_cast<DWORD_PTR>(&connected);
        WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(h, note_connected, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
        const DWORD length = with_body ? static_cast<DWORD>(request.body.size()) : 0;
        const auto sending = Clock::now();
        if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                length, 0)) {
            DWORD code = GetLastError();
            // A failed secure channel had a socket that connected, whether or not the engine
            // said so (Wine says so only once the handshake is done); and Wine ends a handshake
            // that heard nothing for the whole wait with that failure, where a server that
            // answered would have done so within it.
            const bool channel_failed = code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
            if (channel_failed && Clock::now() - sending >= milliseconds(wait_ms))
                code = ERROR_WINHTTP_TIMEOUT;
            exchange.fail(code,
                          connected || channel_failed ? Waiting::handshake : Waiting::connection);
        }
        // Then the body in pieces: each is one wait, as each read is, and a server that takes
        // it slowly but steadily is let finish.
        for (DWORD at = 0; at < length;) {
            if (exchange.whole_over()) exchange.whole_timed_out();
            set_option(h, WINHTTP_OPTION_SEND_TIMEOUT,
                       static_cast<DWORD>(exchange.within(request.wait_limit)), "the timeouts");
            const DWORD piece = std::min<DWORD>(length - at, UPLOAD_PIECE);
            DWORD wrote = 0;
            if (!WinHttpWriteData(h, request.body.data() + at, piece, &wrote))
                exchange.fail(GetLastError(), Waiting::data);
            if (wrote == 0) exchange.fail(ERROR_WINHTTP_CONNECTION_ERROR, Waiting::data);
            at += wrote;
        }
        if (!WinHttpReceiveResponse(h, nullptr)) exchange.fail(GetLastError(), Waiting::data);

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            exchange.fail(GetLastError(), Waiting::data);
        response.status = static_cast<long>(status);
        const std::string head = narrow(query_text(h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
        response.status_line = std::string(trimmed(head.substr(0, head.find("\r\n"))));
        response.date = std::string(trimmed(narrow(query_text(h, WINHTTP_QUERY_DATE))));
        response.headers = header_list(head);

        if (proxied && status == 407) {
            HttpError e(HttpStep::proxy, "proxy refused: HTTP 407");
            e.proxy_status = 407;
            throw e;
        }
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const std::string location = narrow(query_text(h, WINHTTP_QUERY_LOCATION));
        if (redirect && request.max_redirects > 0 && !location.empty()) {
            if (hop >= request.max_redirects)
                throw HttpError(HttpStep::redirect, "redirect failed: more than " +
                                                        std::to_string(request.max_redirects) +
                                                        " redirects from " + request.url);
            const std::string next = resolve_location(url, std::string(trimmed(location)));
            const std::string scheme = scheme_of(next);
            if (scheme != "http" && scheme != "https") {
                HttpError e(HttpStep::redirect, "redirect refused: to " + next);
                e.redirect_target = next;
                throw e;
            }
            if (any_secure && scheme == "http") {
                HttpError e(HttpStep::redirect,
                            "redirect refused: to " + next + " from an HTTPS address");
                e.redirect_target = next;
                throw e;
            }
            if (status != 307 && status != 308) with_body = false;
            url = next;
            try {
                target = parse(url);
            } catch (const HttpError&) {
                HttpError e(HttpStep::redirect, "redirect refused: to " + next);
                e.redirect_target = next;
                throw e;
            }
            continue;
        }

        response.body.clear();
        std::string piece(64 * 1024, '\0');
        for (;;) {
            if (exchange.whole_over()) exchange.whole_timed_out();
            const int read_ms = exchange.within(request.wait_limit);
            set_option(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(read_ms),
                       "the timeouts");
            // One wait for data: a read alone may wait until its buffer is full.
            DWORD ready = 0;
            if (!WinHttpQueryDataAvailable(h, &ready)) exchange.fail(GetLastError(), Waiting::data);
            if (ready == 0) break;
            if (ready > request.max_body - response.body.size())
                throw HttpError(HttpStep::too_large, "too large: the body is larger than " +
                                                         std::to_string(request.max_body) +
                                                         " bytes");
            if (piece.size() < ready) piece.resize(ready);
            DWORD got = 0;
            if (!WinHttpReadData(h, piece.data(), ready, &got))
                exchange.fail(GetLastError(), Waiting::data);
            if (got == 0) break;
            if (got > request.max_body - response.body.size())
                throw HttpError(HttpStep::too_large, "too large: the body is larger than " +
                                                         std::to_string(request.max_body) +
                                                         " bytes");
            response.body.append(piece.data(), got);
        }
        return response;
    }
}

}  // namespace parchway
