#include "page/http_get.hpp"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <curl/curl.h>

namespace parchway {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

// libcurl's global set-up is not thread-safe, so it runs once, under the static's own guard,
// before the first handle is made.
void ensure_curl_global() {
    struct Global {
        Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~Global() { curl_global_cleanup(); }
        Global(const Global&) = delete;
        Global& operator=(const Global&) = delete;
    };
    static const Global global;
}

struct Transfer {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    bool stalled = false;
    Clock::duration wait_limit{};
    Clock::time_point last_data = Clock::now();
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_data = Clock::now();
    // A new status line starts a new response (after a redirect): only the last body counts.
    if (std::string_view(data, n).starts_with("HTTP/")) t.body.clear();
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_data = Clock::now();
    if (n > t.max_body - t.body.size()) {
        t.too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    t.body.append(data, n);
    return n;
}

// libcurl's own low-speed limit averages over a window; tracking the time of the last byte
// bounds each single wait for data exactly.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (Clock::now() - t.last_data > t.wait_limit) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(handle, option, value);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("cannot set up the download: ") + curl_easy_strerror(rc));
}

// An address without a scheme is fetched over HTTPS, like one that names it.
bool fetched_securely(std::string_view url) {
    const auto colon = url.find(':');
    const auto slash = url.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return true;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https";
}

std::string seconds_text(std::chrono::milliseconds ms) {
    const auto whole = ms.count() / 1000;
    const auto tenths = (ms.count() % 1000) / 100;
    return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

std::string http_get(const std::string& url, const HttpOptions& options) {
    if (url.empty()) throw std::runtime_error("no address to download the page from");
    ensure_curl_global();
    EasyPtr easy(curl_easy_init());
    if (!easy) throw std::runtime_error("cannot start a download (libcurl)");
    CURL* h = easy.get();

    Transfer transfer;
    transfer.max_body = options.max_body;
    transfer.wait_limit = options.wait_limit;
    std::string error(CURL_ERROR_SIZE, '\0');

    set(h, CURLOPT_ERRORBUFFER, error.data());
    set(h, CURLOPT_URL, url.c_str());
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_DEFAULT_PROTOCOL, "https");
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A page asked for over HTTPS never comes over plain HTTP, whatever a redirect says.
    const bool secure = fetched_securely(url);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 1L);
    set(h, CURLOPT_MAXREDIRS, options.max_redirects);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.wait_limit.count()));
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        set(h, CURLOPT_CAINFO, options.ca_file->string().c_str());
        set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
#ifdef _WIN32
    set(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    set(h, CURLOPT_USERAGENT, "Parchway");
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_NOPROGRESS, 0L);

    transfer.last_data = Clock::now();
    const CURLcode rc = curl_easy_perform(h);
    if (transfer.stalled)
        throw std::runtime_error("no data from " + url + " for " + seconds_text(options.wait_limit));
    if (transfer.too_large)
        throw std::runtime_error("the page at " + url + " is larger than " +
                                 std::to_string(options.max_body) + " bytes");
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure) {
        // libcurl has moved on to the address it was sent to by then.
        const char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
        if (target != nullptr && target != url)
            throw std::runtime_error("refused a redirect from " + url + " to " + target +
                                     ": the page is fetched over HTTPS only");
    }
    if (rc != CURLE_OK) {
        const std::string detail = error.c_str();
        throw std::runtime_error(detail.empty() ? std::string(curl_easy_strerror(rc)) : detail);
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw std::runtime_error("the server answered HTTP " + std::to_string(status) + " for " + url);
    return std::move(transfer.body);
}

Fetch http_fetch(HttpOptions options) {
    return [options = std::move(options)](const std::string& url) { return http_get(url, options); };
}

}  // namespace parchway
