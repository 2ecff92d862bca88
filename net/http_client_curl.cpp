// The HTTP client on libcurl. The only file that knows libcurl: another system replaces this one
// file and keeps http_client.hpp.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/ascii_case.hpp"
#include "base/duration_text.hpp"
#include "net/header_text.hpp"
#include "net/http_client.hpp"

namespace parchway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_HEADERS = 200;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, CurlDeleter>;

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
    HttpResponse response;
    std::size_t max_body = 0;
    bool too_large = false;
    bool stalled = false;
    Clock::duration wait_limit{};
    Clock::time_point last_data = Clock::now();
    curl_off_t sent = 0;  // bytes of the request body handed to the connection so far
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_data = Clock::now();
    const std::string_view line(data, n);
    // A new status line starts a new response (a proxy's tunnel, a 1xx, a redirect): only the
    // last one counts.
    if (line.starts_with("HTTP/")) {
        t.response.status_line = std::string(trimmed(line));
        t.response.date.clear();
        t.response.body.clear();
        t.response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (ascii_iequals(name, "date")) t.response.date = std::string(value);
        // libcurl bounds each header line; the count is bounded here.
        if (t.response.headers.size() < MAX_HEADERS)
            t.response.headers.emplace_back(ascii_lower(name), std::string(value));
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_data = Clock::now();
    if (n > t.max_body - t.response.body.size()) {
        t.too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    t.response.body.append(data, n);
    return n;
}

// libcurl's own low-speed limit averages over a window; tracking the time of the last byte
// bounds each single wait for data exactly. Bytes going out count as well as bytes coming in:
// a large upload to a slow server hears nothing back until it is all sent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto& t = *static_cast<Transfer*>(user);
    if (sent > t.sent) {
        t.sent = sent;
        t.last_data = Clock::now();
    }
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
        throw HttpError(HttpStep::setup,
                        std::string("cannot set up the request: ") + curl_easy_strerror(rc));
}

// An address without a scheme is fetched over HTTPS, like one that names it.
bool fetched_securely(std::string_view url) {
    const auto colon = url.find(':');
    const auto slash = url.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon))
        return true;
    return ascii_iequals(url.substr(0, colon), "https");
}

std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// "host:port:address,address" as libcurl takes it.
std::string resolve_entry(const ResolvedHost& resolved) {
    std::string entry = bracketed(resolved.host) + ":" + std::to_string(resolved.port) + ":";
    for (std::size_t i = 0; i < resolved.addresses.size(); ++i)
        entry += (i ? "," : "") + bracketed(resolved.addresses[i]);
    return entry;
}

long ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

HttpStep step_of(CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpStep::address;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpStep::lookup;
    case CURLE_COULDNT_CONNECT: return HttpStep::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return HttpStep::tls;
    case CURLE_TOO_MANY_REDIRECTS: return HttpStep::redirect;
    case CURLE_OPERATION_TIMEDOUT: return HttpStep::timed_out;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT: return HttpStep::setup;
    default: return HttpStep::transfer;
    }
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
    ensure_curl_global();
    EasyPtr easy(curl_easy_init());
    if (!easy) throw HttpError(HttpStep::setup, "cannot set up the request: libcurl did not start");
    CURL* h = easy.get();

    Transfer transfer;
    transfer.max_body = request.max_body;
    transfer.wait_limit = request.wait_limit;
    std::string error(CURL_ERROR_SIZE, '\0');

    ListPtr headers;
    for (const std::string& header : request.headers) {
        curl_slist* head = curl_slist_append(headers.get(), header.c_str());
        if (head == nullptr)
            throw HttpError(HttpStep::setup, "cannot set up the request: out of memory");
        // Appending to a list that exists returns its head, which headers already owns.
        if (!headers) headers.reset(head);
    }
    ListPtr resolve;
    if (request.resolved) {
        resolve.reset(curl_slist_append(nullptr, resolve_entry(*request.resolved).c_str()));
        if (!resolve) throw HttpError(HttpStep::setup, "cannot set up the request: out of memory");
    }

    set(h, CURLOPT_ERRORBUFFER, error.data());
    set(h, CURLOPT_URL, request.url.c_str());
    if (request.method == "GET" && request.body.empty()) {
        set(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "HEAD") set(h, CURLOPT_NOBODY, 1L);
        set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            set(h, CURLOPT_POSTFIELDS, request.body.data());
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_DEFAULT_PROTOCOL, "https");
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request made over HTTPS never continues over plain HTTP, whatever a redirect says.
    const bool secure = fetched_securely(request.url);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    set(h, CURLOPT_MAXREDIRS, request.max_redirects);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, ms(request.connect_limit));
    if (request.total_limit.count() > 0) set(h, CURLOPT_TIMEOUT_MS, ms(request.total_limit));
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        set(h, CURLOPT_CAINFO, request.ca_file.c_str());
        set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
#ifdef _WIN32
    else {
        set(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    if (request.proxy) {
        // The proxy decided by the caller, or none: libcurl must not decide again from the
        // environment.
        set(h, CURLOPT_PROXY, request.proxy->c_str());
        set(h, CURLOPT_NOPROXY, "");
        if (!request.proxy->empty()) set(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    if (resolve) set(h, CURLOPT_RESOLVE, resolve.get());
    if (headers) set(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.accept_compressed) set(h, CURLOPT_ACCEPT_ENCODING, "");
    set(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_NOPROGRESS, 0L);

    transfer.last_data = Clock::now();
    const CURLcode rc = curl_easy_perform(h);

    long tunnel = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    // The proxy's own answer says more than the transfer's failure that follows from it.
    if (tunnel != 0 && tunnel / 100 != 2) {
        HttpError e(HttpStep::proxy, "proxy refused: HTTP " + std::to_string(tunnel));
        e.proxy_status = tunnel;
        throw e;
    }
    if (transfer.stalled) {
        HttpError e(HttpStep::timed_out,
                    "timed out: no data for " + duration_text(request.wait_limit));
        e.stalled = true;
        throw e;
    }
    if (transfer.too_large)
        throw HttpError(HttpStep::too_large, "too large: the body is larger than " +
                                                 std::to_string(request.max_body) + " bytes");
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        // libcurl has moved on to the address it was sent to by then.
        const char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
        if (target != nullptr && target != request.url) {
            HttpError e(HttpStep::redirect, std::string("redirect refused: to ") + target +
                                                (secure ? " from an HTTPS address" : ""));
            e.redirect_target = target;
            throw e;
        }
    }
    if (rc != CURLE_OK) {
        const std::string detail =
            error.c_str()[0] != '\0' ? error.c_str() : curl_easy_strerror(rc);
        const HttpStep step = step_of(rc);
        if (step == HttpStep::timed_out) {
            // libcurl gives one code for both bounds. Connecting (a proxy's tunnel and TLS
            // included) is bounded by the nearer of the two; once done, only the whole is left.
            curl_off_t ready = 0;
            curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready);
            const bool whole = request.total_limit.count() > 0 &&
                               (ready > 0 || request.total_limit <= request.connect_limit);
            if (whole) {
                HttpError e(HttpStep::timed_out, "timed out: the request took longer than " +
                                                     duration_text(request.total_limit));
                e.whole = true;
                throw e;
            }
            // A server (or proxy) that took the connection and then said nothing is not one
            // that could not be reached: the text says which of the two it was. The connect
            // time cannot tell (libcurl 7.88 leaves it at 0 until TLS and a tunnel are done
            // too); the count of connections made counts the bare socket's.
            long connected = 0;
            curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connected);
            const bool proxied = request.proxy && !request.proxy->empty() && tunnel == 0;
            const std::string missing = connected == 0 ? "no connection"
                                        : proxied
                                            ? "the proxy took the connection but opened no tunnel"
                                            : "the server took the connection but sent no answer";
            throw HttpError(HttpStep::timed_out, "timed out: " + missing + " within " +
                                                     duration_text(request.connect_limit));
        }
        throw HttpError(step, step_text(step) + ": " + detail);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace parchway
