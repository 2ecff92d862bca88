// The voice list: one HTTPS GET with curl, bounded in time and size.
#include <chrono>
#include <memory>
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
    std::int64_t correction = 0;
    for (int attempt = 0;; ++attempt) {
        const std::string url = (_endpoints.tls ? "https://" : "http://") + authority(_endpoints) +
                                _endpoints.base_path + std::string(VOICE_LIST_PATH) +
                                "?trustedclienttoken=" + std::string(TRUSTED_CLIENT_TOKEN) +
                                "&Sec-MS-GEC=" + sec_ms_gec(unix_now(correction)) +
                                "&Sec-MS-GEC-Version=1-" + std::string(EDGE_VERSION);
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
        set(c, CURLOPT_CONNECTTIMEOUT_MS, whole_ms(_bounds.connect));
        set(c, CURLOPT_TIMEOUT_MS, whole_ms(_bounds.voice_fetch));
        // No byte for a whole wait bound ends the transfer.
        set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(c, CURLOPT_LOW_SPEED_TIME,
            std::max(1L, static_cast<long>((_bounds.wait.count() + 999) / 1000)));
        set(c, CURLOPT_SSL_VERIFYPEER, 1L);
        set(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!_endpoints.ca_file.empty()) set(c, CURLOPT_CAINFO, _endpoints.ca_file.c_str());
        set(c, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
        set(c, CURLOPT_HTTPHEADER, headers.get());
        set(c, CURLOPT_ACCEPT_ENCODING, "");
        set(c, CURLOPT_WRITEFUNCTION, on_body);
        set(c, CURLOPT_WRITEDATA, &response);
        set(c, CURLOPT_HEADERFUNCTION, on_header);
        set(c, CURLOPT_HEADERDATA, &response);

        const CURLcode result = curl_easy_perform(c);
        if (response.too_big)
            throw std::runtime_error("voice list larger than " + std::to_string(_bounds.max_voice_list) + " bytes");
        if (result != CURLE_OK)
            throw std::runtime_error("voice list request failed: " +
                                     std::string(error[0] ? error : curl_easy_strerror(result)));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 403 && attempt == 0) {
            if (const auto server = parse_http_date(response.date)) {
                correction = *server - unix_now(0);
                continue;
            }
        }
        if (status != 200)
            throw std::runtime_error("voice list request refused: " +
                                     (response.status_line.empty() ? "HTTP " + std::to_string(status)
                                                                   : response.status_line));
        auto list = nlohmann::json::parse(response.body, nullptr, false);
        if (list.is_discarded()) throw std::runtime_error("voice list is not valid JSON");
        if (!list.is_array()) throw std::runtime_error("the voice list is not a JSON array");
        return list;
    }
}

}  // namespace parchway
