#include "page/http_get.hpp"

#include <stdexcept>

#include "base/ascii_case.hpp"
#include "base/duration_text.hpp"
#include "net/http_client.hpp"

namespace parchway {

std::string http_get(const std::string& url, const HttpOptions& options) {
    if (url.empty()) throw std::runtime_error("no address to download the page from");
    HttpRequest request;
    request.url = url;
    request.connect_limit = options.wait_limit;
    request.wait_limit = options.wait_limit;
    request.total_limit = options.total_limit;
    request.max_body = options.max_body;
    request.max_redirects = options.max_redirects;
    if (options.ca_file) request.ca_file = options.ca_file->string();
    // The page goes through whatever proxy the system sets, as a browser's download would.
    try {
        const HttpResponse response = http_request(request);
        expect_success(request, response);
        return response.body;
    } catch (const HttpError& e) {
        // The update check's one skip line names the page's address with its reason.
        if (e.step == HttpStep::timed_out && e.stalled)
            throw std::runtime_error("no data from " + url + " for " +
                                     duration_text(options.wait_limit));
        if (e.step == HttpStep::timed_out && e.whole)
            throw std::runtime_error("the page at " + url + " took longer than " +
                                     duration_text(options.total_limit) + " to arrive");
        if (e.step == HttpStep::too_large)
            throw std::runtime_error("the page at " + url + " is larger than " +
                                     std::to_string(options.max_body) + " bytes");
        // Plain HTTP is refused only after an HTTPS address; other schemes keep the client's text.
        if (e.step == HttpStep::redirect && ascii_lower(e.redirect_target).starts_with("http:"))
            throw std::runtime_error("refused a redirect from " + url + " to " + e.redirect_target +
                                     ": the page is fetched over HTTPS only");
        throw;
    }
}

Fetch http_fetch(HttpOptions options) {
    return
        [options = std::move(options)](const std::string& url) { return http_get(url, options); };
}

}  // namespace parchway
