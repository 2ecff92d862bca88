#pragma once
// A local HTTP proxy that opens tunnels with CONNECT, as the proxies of offices and schools do:
// it listens on 127.0.0.1 on a free port, reads the CONNECT request, connects to the target and
// then passes bytes both ways untouched (TLS to the service runs inside). Tests choose how it
// behaves and see what it was asked.
//
//   parchway::testing::FakeConnectProxy proxy;
//   options.proxy_environment = parchway::ProxyEnvironment{{"https_proxy", proxy.url()}};
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parchway::testing {

enum class ProxyBehaviour {
    tunnel,  // connects to the target and relays
    refuse,  // answers refusal_status() (407 by default) and closes
    hang,    // reads the request and never answers
};

class FakeConnectProxy {
public:
    FakeConnectProxy();
    ~FakeConnectProxy();
    FakeConnectProxy(const FakeConnectProxy&) = delete;
    FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    void set_behaviour(ProxyBehaviour behaviour);
    void set_refusal_status(unsigned status);
    // Tunnels only for requests with "Proxy-Authorization: <value>"; others get 407.
    void require_authorization(std::string value);
    // Every tunnel goes to 127.0.0.1:<port> whatever host the CONNECT names (still recorded in
    // targets()), so a client that only speaks to the real service's name reaches a fake.
    void redirect_tunnels(std::uint16_t port);

    int requests() const;                      // CONNECT requests read
    int tunnels() const;                       // tunnels opened
    std::vector<std::string> targets() const;  // the request targets, "host:port", in order
    std::optional<std::string> last_authorization() const;
    std::string last_user_agent() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace parchway::testing
