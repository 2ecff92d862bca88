// The voice list: one HTTPS GET with curl, bounded in time and size.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

#include "online_client.hpp"
#include "online_settings.hpp"
#include "protocol.hpp"

namespace parchway {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

struct Response {
    std::size_t cap = 0;
    bool too_big = false;
    std::string body;
    std::string status_line;
    std::string date;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Response*>(user);
    const std::size_t n = size * count;
    if (r.body.size() + n > r.cap) {
        r.too_big = true;
        return 0;  // makes curl stop with a write error
    }
    r.body.append(data, n);
    return n;
}

std::string trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Response*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        r.status_line = trim_line(line);  // the last one wins after 1xx responses
    } else if (line.size() > 5 && header_value({{std::string(line.substr(0, 5)), ""}}, "date:")) {
        r.date = trim_line(line.substr(5));
    }
    return n;
}

std::string authority(const Endpoints& e) {
    const bool default_port = (e.tls && e.port == 443) || (!e.tls && e.port == 80);
    if (default_port) return e.host;
    return e.host + ':' + std::to_string(e.port);
}

template <class T>
void set(CURL* curl, CURLoption option, T value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw std::runtime_error("voice list: the HTTP client rejected an option");
}

long whole_ms(std::chrono::milliseconds ms) { return static_cast<long>(ms.count()); }

}  // namespace

nlohmann::json OnlineSpeechService::list_voices() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto left = [&](std::chrono::milliseconds bound) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return std::max(std::chrono::milliseconds(1), bound - spent);
    };
    // The same road as the spoken sentences: the same proxy, and the first hop's name looked up
    // within the connect bound by the same means.
    std::optional<HttpProxy> proxy;
    try {
        proxy = proxy_for(_proxy_environment, _endpoints.tls, _endpoints.host);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("voice list: ") + e.what());
    }
    const std::string& hop_host = proxy ? proxy->host : _endpoints.host;
    const std::uint16_t hop_port = proxy ? proxy->port : _endpoints.port;
    std::string resolved = (hop_host.find(':') != std::string::npos ? "[" + hop_host + "]" : hop_host) + ":" +
                           std::to_string(hop_port) + ":";
    {
        const auto addresses = look_up_within(_name_lookup, proxy ? "the proxy" : "the speech service", hop_host,
                                              hop_port, _bounds.connect);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const bool v6 = addresses[i].find(':') != std::string::npos;
            resolved += (i ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
        }
    }
    CurlList resolve(curl_slist_append(nullptr, resolved.c_str()));
    if (!resolve) throw std::runtime_error("voice list: out of memory");

    for (int attempt = 0;; ++attempt) {
        const std::string url = (_endpoints.tls ? "https://" : "http://") + authority(_endpoints) +
                                _endpoints.base_path + std::string(VOICE_LIST_PATH) +
                                "?trustedclienttoken=" + std::string(TRUSTED_CLIENT_TOKEN) +
                                "&Sec-MS-GEC=" + sec_ms_gec(unix_now(clock_correction())) +
                                "&Sec-MS-GEC-Version=1-" + _identity.edge_version;
        CurlHandle curl(curl_easy_init());
        if (!curl) throw std::runtime_error("voice list: the HTTP client could not start");
        Response response;
        response.cap = _bounds.max_voice_list;
        CurlList headers(curl_slist_append(nullptr, "Accept: */*"));
        if (!headers) throw std::runtime_error("voice list: out of memory");
        for (const std::string& h : {"Accept-Language: " + std::string(ACCEPT_LANGUAGE), std::string("Pragma: no-cache"),
                                    std::string("Cache-Control: no-cache")}) {
            // Appending to a list that exists returns its head, which headers already owns.
            if (!curl_slist_append(headers.get(), h.c_str())) throw std::runtime_error("voice list: out of memory");
        }
        CURL* c = curl.get();
        char error[CURL_ERROR_SIZE] = {};
        set(c, CURLOPT_ERRORBUFFER, error);
        set(c, CURLOPT_URL, url.c_str());
        set(c, CURLOPT_PROTOCOLS_STR, "http,https");
        set(c, CURLOPT_NOSIGNAL, 1L);
        set(c, CURLOPT_FOLLOWLOCATION, 0L);
        set(c, CURLOPT_RESOLVE, resolve.get());
        // The proxy decided above, or none: curl must not decide again from the environment.
        set(c, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
        set(c, CURLOPT_NOPROXY, "");
        set(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        set(c, CURLOPT_CONNECTTIMEOUT_MS, whole_ms(left(_bounds.connect)));
        set(c, CURLOPT_TIMEOUT_MS, whole_ms(left(_bounds.voice_fetch)));
        // No byte for a whole wait bound ends the transfer.
        set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(c, CURLOPT_LOW_SPEED_TIME,
            std::max(1L, static_cast<long>((_bounds.wait.count() + 999) / 1000)));
        set(c, CURLOPT_SSL_VERIFYPEER, 1L);
        set(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!_endpoints.ca_file.empty()) set(c, CURLOPT_CAINFO, _endpoints.ca_file.c_str());
        set(c, CURLOPT_USERAGENT, _identity.user_agent.c_str());
        set(c, CURLOPT_HTTPHEADER, headers.get());
        set(c, CURLOPT_ACCEPT_ENCODING, "");
        set(c, CURLOPT_WRITEFUNCTION, on_body);
        set(c, CURLOPT_WRITEDATA, &response);
        set(c, CURLOPT_HEADERFUNCTION, on_header);
        set(c, CURLOPT_HEADERDATA, &response);

        const CURLcode result = curl_easy_perform(c);
        if (response.too_big)
            throw std::runtime_error("voice list larger than " + std::to_string(_bounds.max_voice_list) + " bytes");
        long tunnel = 0;
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &tunnel);
        if (proxy && tunnel != 0 && tunnel / 100 != 2)
            throw std::runtime_error("voice list: proxy refused: HTTP " + std::to_string(tunnel) + " (the proxy at " +
                                     proxy->where() + ")");
        if (result != CURLE_OK)
            throw std::runtime_error("voice list request failed: " +
                                     std::string(error[0] ? error : curl_easy_strerror(result)));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // A 403 often means our clock is off: learn the server's time, kept for the run, and
        // try once more.
        if (status == 403 && attempt == 0 && _learn_clock(response.date)) continue;
        if (status != 200)
            throw std::runtime_error("voice list request refused: " +
                                     (response.status_line.empty() ? "HTTP " + std::to_string(status)
                                                                   : response.status_line) +
                                     (status == 403 ? ". " + std::string(REFUSED_ADVICE) : ""));
        auto list = nlohmann::json::parse(response.body, nullptr, false);
        if (list.is_discarded()) throw std::runtime_error("voice list is not valid JSON");
        if (!list.is_array()) throw std::runtime_error("the voice list is not a JSON array");
        return list;
    }
}

}  // namespace parchway
