#pragma once
// What the HTTP client tests ask of a request on every system: a GET with short bounds, and the
// failure it ended in, if any.
#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.hpp"

namespace parchway::testing {

inline HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.connect_limit = std::chrono::seconds(4);
    request.wait_limit = std::chrono::seconds(4);
    return request;
}

// The failure of a request; no step when it succeeded.
struct Failure {
    std::optional<HttpStep> step;
    std::string text;
    long proxy_status = 0;
    std::string redirect_target;
    bool stalled = false;
};

inline Failure failure_of(const HttpRequest& request, bool want_success = false) {
    try {
        const HttpResponse response = http_request(request);
        if (want_success) expect_success(request, response);
    } catch (const HttpError& e) {
        return {e.step, e.what(), e.proxy_status, e.redirect_target, e.stalled};
    }
    return Failure{std::nullopt, "(no failure)", 0, {}, false};
}

}  // namespace parchway::testing
