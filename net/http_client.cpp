// The parts of the HTTP client that are the same on every system.
#include "net/http_client.hpp"

namespace parchway {

// Turns failure steps into words and final statuses into errors, for both system clients to share.
// The names returned are views of string literals, so they stay valid for the whole run.
std::string_view step_name(HttpStep step) {
    switch (step) {
    case HttpStep::setup: return "setup";
    case HttpStep::address: return "address";
    case HttpStep::lookup: return "name lookup";
    case HttpStep::connect: return "connect";
    case HttpStep::proxy: return "proxy";
    case HttpStep::tls: return "TLS";
    case HttpStep::redirect: return "redirect";
    case HttpStep::transfer: return "transfer";
    case HttpStep::timed_out: return "timed out";
    case HttpStep::too_large: return "too large";
    case HttpStep::status: return "status";
    }
    // Reached only by a value outside the enum, since each enumerator has its case.
    return "unknown";
}

std::string step_text(HttpStep step) {
    switch (step) {
    case HttpStep::setup: return "cannot set up the request";
    case HttpStep::address: return "bad address";
    case HttpStep::lookup: return "name lookup failed";
    case HttpStep::connect: return "cannot connect";
    case HttpStep::tls: return "TLS failed";
    case HttpStep::redirect: return "redirect failed";
    case HttpStep::timed_out: return "timed out";
    // Both clients word proxy, too_large and status failures themselves, so in their calls only
    // transfer lands here.
    default: return "transfer failed";
    }
}

// The detail fields keep their defaults; the thrower fills in those that fit the step before
// throwing.
HttpError::HttpError(HttpStep step_, const std::string& text)
    : std::runtime_error(text), step(step_) {}

void expect_success(const HttpRequest& request, const HttpResponse& response) {
    // 204 passes; a 302 left unfollowed because max_redirects is 0 throws.
    if (response.status >= 200 && response.status <= 299) return;
    throw HttpError(HttpStep::status, "the server answered HTTP " +
                                          std::to_string(response.status) + " for " + request.url);
}

}  // namespace parchway
