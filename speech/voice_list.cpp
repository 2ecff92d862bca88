// The voice list: one HTTPS GET with the HTTP client, bounded in time and size.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/http_client.hpp"
#include "online_client.hpp"
#include "online_settings.hpp"
#include "protocol.hpp"

namespace parchway {
namespace {

std::string authority(const Endpoints& e) {
    const bool default_port = (e.tls && e.port == 443) || (!e.tls && e.port == 80);
    if (default_port) return e.host;
    return e.host + ':' + std::to_string(e.port);
}

}  // namespace

nlohmann::json OnlineSpeechService::list_voices() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto left = [&](std::chrono::milliseconds bound) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return std::max(std::chrono::milliseconds(1), bound - spent);
    };
    HttpRequest request;
    const std::optional<std::string> proxy = _choose_voice_list_road(request);
    for (int attempt = 0;; ++attempt) {
        request.url = (_endpoints.tls ? "https://" : "http://") + authority(_endpoints) +
                      _endpoints.base_path + std::string(VOICE_LIST_PATH) +
                      "?trustedclienttoken=" + std::string(TRUSTED_CLIENT_TOKEN) +
                      "&Sec-MS-GEC=" + sec_ms_gec(unix_now(clock_correction())) +
                      "&Sec-MS-GEC-Version=1-" + _identity.edge_version;
        request.headers = {"Accept: */*", "Accept-Language: " + std::string(ACCEPT_LANGUAGE),
                           "Pragma: no-cache", "Cache-Control: no-cache"};
        request.user_agent = _identity.user_agent;
        request.connect_limit = left(_bounds.connect);
        request.wait_limit = _bounds.wait;
        request.total_limit = left(_bounds.voice_fetch);
        request.max_body = _bounds.max_voice_list;
        request.ca_file = _endpoints.ca_file;
        request.accept_compressed = true;

        HttpResponse response;
        try {
            response = http_request(request);
        } catch (const HttpError& e) {
            if (e.step == HttpStep::too_large)
                throw std::runtime_error("voice list larger than " +
                                         std::to_string(_bounds.max_voice_list) + " bytes");
            if (e.step == HttpStep::proxy)
                throw std::runtime_error("voice list: proxy refused: HTTP " +
                                         std::to_string(e.proxy_status) +
                                         (proxy ? " (the proxy at " + *proxy + ")" : ""));
            throw std::runtime_error(std::string("voice list request failed: ") + e.what());
        }
        // A 403 often means our clock is off: learn the server's time, kept for the run, and
        // try once more.
        if (response.status == 403 && attempt == 0 && _learn_clock(response.date)) continue;
        if (response.status != 200)
            throw std::runtime_error(
                "voice list request refused: " +
                (response.status_line.empty() ? "HTTP " + std::to_string(response.status)
                                              : response.status_line) +
                (response.status == 403 ? ". " + std::string(REFUSED_ADVICE) : ""));
        auto list = nlohmann::json::parse(response.body, nullptr, false);
        if (list.is_discarded()) throw std::runtime_error("voice list is not valid JSON");
        if (!list.is_array()) throw std::runtime_error("the voice list is not a JSON array");
        return list;
    }
}

}  // namespace parchway
