#pragma once
// The one HTTP client: a request (a GET unless told) with every wait bounded, the body capped and
// certificates checked. Plain structs in and out, free of the library behind it, so that each
// system brings its own source file (libcurl on Linux, WinHTTP on Windows) and the callers never
// change.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parchway {

// Addresses already looked up for a host and port: the client connects to them without a lookup
// of its own, so that the caller's bounded lookup is the only one. WinHTTP cannot be handed
// addresses: on Windows they are not used, and its own lookup is bounded by connect_limit.
struct ResolvedHost {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // "192.0.2.1", "2001:db8::1", in the order to try them
};

struct HttpRequest {
    // http:// or https://; an address without a scheme is fetched over HTTPS.
    std::string url;
    std::vector<std::string> headers;  // "Name: value", sent as they are
    // Another method (PUT, PROPFIND, ...) is sent as named, with `body` when there is one.
    std::string method = "GET";
    std::string body;
    std::string user_agent = "Parchway";
    // Connecting: the TCP connection, and a proxy's tunnel when there is one.
    std::chrono::milliseconds connect_limit{10'000};
    // Each single wait for data, exactly, not the whole transfer: a server that sends slowly but
    // steadily is let finish.
    std::chrono::milliseconds wait_limit{20'000};
    // The whole request, connecting included; zero sets no bound beyond the others.
    std::chrono::milliseconds total_limit{0};
    // A broken or hostile server must not fill memory.
    std::size_t max_body = 8u << 20;
    // Redirects followed (to http:// and https:// only); at 0 a redirect is the answer itself.
    // One from an https:// address never leads to plain http://. The method stays on every
    // hop; the body goes on through 307 and 308 only; Authorization and Cookie headers go to the
    // first server only.
    long max_redirects = 0;
    // Authorities in PEM to trust instead of the system's; empty: the system's. On Windows the
    // system's certificate store alone decides, and a file given fails the setup step: a test
    // authority is trusted there by adding it to the store (of the Wine prefix, say).
    std::string ca_file;
    // nullopt: whatever proxy the system sets (on Linux the usual environment variables; on
    // Windows the user's settings: automatic detection or a configuration script, then the
    // named proxy and its exceptions); empty: none; otherwise an http:// proxy, through which the
    // request goes in a CONNECT tunnel (WinHTTP hands a plain http:// request to it whole).
    std::optional<std::string> proxy;
    std::optional<ResolvedHost> resolved;
    // Lets the server compress the body; the cap applies to the body unpacked.
    bool accept_compressed = false;
};

struct HttpResponse {
    long status = 0;
    std::string status_line;  // "HTTP/1.1 403 Forbidden", of the last response
    std::string date;         // its Date header; empty without one
    std::string body;         // of the last response only
    // The last response's headers as they came, names in lower case, at most 200.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Where a request failed, in the order a request goes.
enum class HttpStep {
    setup,      // the request could not be made (a bad option, no memory)
    address,    // the address cannot be read or names another scheme
    lookup,     // the host's name
    connect,    // the TCP connection
    proxy,      // the proxy's tunnel
    tls,        // the handshake or the server's certificate
    redirect,   // one too many, or to a scheme that is not allowed
    transfer,   // sending the request or reading the answer
    timed_out,  // a wait for data, or the whole request, outlived its bound
    too_large,  // the body outgrew the cap
    status,     // a final status outside 200-299 (from expect_success)
};

// The step's name as failures start with it: "connect", "TLS", "too large", ...
std::string_view step_name(HttpStep step);
// How a failure's text begins for the step, the same on every system: "cannot connect", ...
std::string step_text(HttpStep step);

// A failure with a readable text that names its step.
class HttpError : public std::runtime_error {
public:
    HttpError(HttpStep step, const std::string& text);

    HttpStep step;
    long proxy_status = 0;        // proxy: the status of the proxy's answer
    std::string redirect_target;  // redirect: where the refused redirect led
    // timed_out: whether it was a single wait for data rather than the whole request
    bool stalled = false;
    // timed_out: whether the whole request outlived total_limit
    bool whole = false;
};

// Sends the request and returns the final response, whatever its status. Throws HttpError.
HttpResponse http_request(const HttpRequest& request);

// Throws HttpError(status) "the server answered HTTP <status> for <url>" unless the status lies
// in 200-299.
void expect_success(const HttpRequest& request, const HttpResponse& response);

}  // namespace parchway
