// The road to the service where the proxy variables decide, as curl and most Unix programs read
// them, and names are looked up by the client itself within the connect bound.
#include <stdexcept>

#include "net/http_client.hpp"
#include "online_client.hpp"

namespace parchway {

OnlineSpeechService::OnlineSpeechService(Endpoints endpoints, Bounds bounds, ClientOptions options)
    : _endpoints(std::move(endpoints)),
      _bounds(bounds),
      _identity(std::move(options.identity)),
      _proxy_environment(options.proxy_environment ? std::move(*options.proxy_environment)
                                                   : proxy_environment_of_process()),
      _name_lookup(options.name_lookup ? std::move(options.name_lookup)
                                       : NameLookup(system_name_lookup)) {}

std::optional<std::string> OnlineSpeechService::_choose_voice_list_road(HttpRequest& request) {
    // The same road as the spoken sentences: the same proxy, and the first hop's name looked up
    // within the connect bound by the same means.
    std::optional<HttpProxy> proxy;
    try {
        proxy = proxy_for(_proxy_environment, _endpoints.tls, _endpoints.host);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("voice list: ") + e.what());
    }
    ResolvedHost hop;
    hop.host = proxy ? proxy->host : _endpoints.host;
    hop.port = proxy ? proxy->port : _endpoints.port;
    hop.addresses = look_up_within(_name_lookup, proxy ? "the proxy" : "the speech service",
                                   hop.host, hop.port, _bounds.connect);
    // The proxy decided above, or none.
    request.proxy = proxy ? proxy->url : std::string();
    request.resolved = hop;
    if (proxy) return proxy->where();
    return std::nullopt;
}

}  // namespace parchway
