/*
 * Turns a DavCall into an HttpRequest with Basic credentials and sends it in a loop until the
 * answer is not a redirect to follow. Each redirect target has to pass redirect_in_folder before
 * the same request, credentials included, goes out again. Status codes are left for the caller to
 * judge. A refused redirect throws SyncError, while transport failures pass through as HttpError,
 * which transport_reason puts into words.
 */
#include "sync/dav_client.hpp"

#include <utility>

#include "base/ascii_case.hpp"
#include "base/base64.hpp"

namespace parchway {

// The comparison is exact, so the name must match the stored key's case. Of repeated headers the
// first wins.
std::string header_value(const HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

HttpResponse dav_exchange(const DavAccount& account, DavCall call, const DavOptions& options) {
    HttpRequest request;
    request.method = std::move(call.method);
    request.url = std::move(call.url);
    request.body = std::move(call.body);
    request.headers = std::move(call.headers);
    request.headers.push_back("Authorization: Basic " +
                              base64_encode(account.user + ":" + account.password));
    // A large upload would otherwise wait a second for a "100 Continue" that some servers
    // never send.
    request.headers.push_back("Expect:");
    if (!request.body.empty()) {
        bool typed = false;
        // "content-type:" has 13 characters. A shorter header is compared whole and simply fails
        // to match.
        for (const std::string& h : request.headers)
            typed = typed || ascii_iequals(std::string_view(h).substr(0, 13), "content-type:");
        // Otherwise libcurl calls the body a form.
        if (!typed) request.headers.push_back("Content-Type: application/octet-stream");
    }
    request.ca_file = options.ca_file;
    request.connect_limit = options.connect_limit;
    request.wait_limit = options.wait_limit;
    request.total_limit = options.total_limit;
    request.max_body = options.max_body;
    // Redirects are followed here, where each one is checked against the folder.
    request.max_redirects = 0;
    request.proxy = options.proxy;

    // hop counts the redirects already followed. With max_redirects at 3, the answers at hops 0, 1
    // and 2 may be followed, and a redirect in the fourth answer throws.
    for (long hop = 0;; ++hop) {
        HttpResponse response = http_request(request);
        const bool moved = response.status == 301 || response.status == 302 ||
                           response.status == 303 || response.status == 307 ||
                           response.status == 308;
        const std::string location = header_value(response, "location");
        // With none allowed, the redirect is the answer, for the caller to tell.
        if (!moved || location.empty() || options.max_redirects == 0) return response;
        // Checked before the hop limit, so a target outside the folder is reported as that even on
        // the last hop.
        const auto next = redirect_in_folder(request.url, location, account.folder);
        if (!next)
            throw SyncError("redirect refused: the server sends the request to " + location +
                            ", outside the Parchway folder");
        if (hop >= options.max_redirects)
            throw SyncError("redirect refused: more than " + std::to_string(options.max_redirects) +
                            " redirects");
        // Only the URL changes between hops. A relative location in the next answer is resolved
        // against this new URL.
        request.url = *next;
    }
}

std::string transport_reason(const HttpError& error) {
    switch (error.step) {
    case HttpStep::lookup:
        return std::string("the server's name cannot be found (") + error.what() + ")";
    case HttpStep::connect:
        return std::string("the server cannot be reached (") + error.what() + ")";
    case HttpStep::tls:
        return std::string(
                   "the server's certificate is not trusted or the secure connection "
                   "failed (") +
               error.what() + ")";
    case HttpStep::timed_out:
        return std::string("the server did not answer in time (") + error.what() + ")";
    case HttpStep::too_large: return std::string("the answer is too large (") + error.what() + ")";
    case HttpStep::transfer:
        return std::string("the connection broke off before the answer was whole (") +
               error.what() + ")";
    // A step without wording of its own shows the bare message.
    default: return error.what();
    }
}

}  // namespace parchway
