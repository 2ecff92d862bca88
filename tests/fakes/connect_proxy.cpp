/*
 * Accepts HTTP CONNECT requests on a loopback server and answers, refuses, stalls or tunnels them
 * as the test has set. For a connection, serve reads the request head, records what was asked,
 * copies the current settings and then either replies with an error or connects upstream and hands
 * both sockets to relay. The public methods run on the test's thread while serve runs for the
 * server, so they meet in State: its mutex guards settings and records, and the two counters are
 * atomic. The server refers to State and has to stop before State goes away.
 */
#include "connect_proxy.hpp"

#include <poll.h>

#include <atomic>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "loopback_server.hpp"

namespace parchway::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Finds a header's value in a request head, or returns an empty string if it is absent. Header
// names are compared without regard to case by lowering the received one, so the name passed in
// must already be lower-case. The first match wins, and leading spaces are removed from the value.
std::string header_of(const std::string& head, const std::string& name) {
    // Starting at the first line end skips the request line. The blank line that closes the head
    // has no colon, and after it at + 2 equals the size, which ends the loop.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key == name) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                return value;
            }
        }
        at = end;
    }
    return {};
}

}  // namespace

// Shared by the test and the connections being served. Hold the mutex for the settings and
// records; the atomic counters can be read without it.
struct FakeConnectProxy::State {
    mutable std::mutex mutex;
    ProxyBehaviour behaviour = ProxyBehaviour::tunnel;
    unsigned refusal_status = 407;
    std::optional<std::string> required_authorization;
    std::optional<std::uint16_t> redirect_port;
    std::vector<std::string> targets;
    std::optional<std::string> last_authorization;
    std::string last_user_agent;
    std::atomic<int> requests{0};
    std::atomic<int> tunnels{0};
    // Last, so that it stops before the rest goes.
    std::unique_ptr<LoopbackServer> server;

    void reply(tcp::socket& client, const std::string& status_line, const std::string& extra = "") {
        // HTTP forbids a Content-Length on a tunnel's 200: a client may take it for the first
        // response inside the tunnel, as Wine's WinHTTP does.
        const bool tunnel = status_line.starts_with("200");
        // A refusal thus reads "HTTP/1.1 502 Bad Gateway", "Content-Length: 0" and a blank line.
        // Text passed as extra must bring its own line ends, since it is inserted as it stands.
        const std::string text = "HTTP/1.1 " + status_line + "\r\n" + extra +
                                 (tunnel ? "" : "Content-Length: 0\r\n") + "\r\n";
        // A client that has already gone is not an error for the fake, so a failed write is
        // dropped.
        boost::system::error_code ignored;
        net::write(client, net::buffer(text), ignored);
    }

    // Passes bytes both ways until either side ends.
    static void relay(tcp::socket& a, tcp::socket& b) {
        // One buffer is enough for both directions, because each chunk is written out completely
        // before the next read.
        char buffer[16 * 1024];
        pollfd fds[2] = {{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error are handled by reading as well: the read then reports the end
                // or the error and the relay returns. If they were skipped, poll would report them
                // again at once and the loop would spin.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                tcp::socket& from = i == 0 ? a : b;
                tcp::socket& to = i == 0 ? b : a;
                boost::system::error_code ec;
                const std::size_t n = from.read_some(net::buffer(buffer), ec);
                if (ec || n == 0) return;
                net::write(to, net::buffer(buffer, n), ec);
                if (ec) return;
            }
        }
    }

    void serve(tcp::socket& client, LoopbackServer::Connection& connection) {
        // Limits the request head to 64 KiB. If no blank line arrives within that, read_until
        // fails and the connection ends without a reply.
        net::streambuf head_buffer(64 * 1024);
        boost::system::error_code ec;
        const std::size_t head_size = net::read_until(client, head_buffer, "\r\n\r\n", ec);
        if (ec) return;
        const std::string received(net::buffers_begin(head_buffer.data()),
                                   net::buffers_end(head_buffer.data()));
        // read_until may take in more than the head, and head_size counts up to and including the
        // blank line. What follows is kept in early, since those bytes are already off the socket
        // and relay would not see them.
        const std::string head = received.substr(0, head_size);
        const std::string early = received.substr(head_size);
        ++requests;
        const std::string request_line = head.substr(0, head.find("\r\n"));
        const auto space = request_line.find(' ');
        const std::string method = request_line.substr(0, space);
        const std::string target =
            request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
        const std::string authorization = header_of(head, "proxy-authorization");
        ProxyBehaviour chosen;
        unsigned status;
        std::optional<std::string> required;
        std::optional<std::uint16_t> redirect;
        {
            // The request is recorded before any decision, so refused and stalled ones show up
            // too. The settings are copied so that the lock is not held during network work; a
            // stalled request would otherwise block the test's next call.
            std::lock_guard lock(mutex);
            targets.push_back(target);
            last_authorization =
                authorization.empty() ? std::nullopt : std::optional<std::string>(authorization);
            last_user_agent = header_of(head, "user-agent");
            chosen = behaviour;
            status = refusal_status;
            required = required_authorization;
            redirect = redirect_port;
        }
        if (method != "CONNECT") return reply(client, "405 Method Not Allowed");
        if (chosen == ProxyBehaviour::hang) {
            char byte;
            client.read_some(net::buffer(&byte, 1), ec);  // until the client gives up
            return;
        }
        // With refuse set, the configured status wins, so 503 gives "503 Refused". With tunnel
        // set, a missing or different authorization gives 407 and the header that asks for
        // credentials.
        if (chosen == ProxyBehaviour::refuse || (required && authorization != *required)) {
            const unsigned code = chosen == ProxyBehaviour::refuse ? status : 407;
            const std::string reason = code == 407 ? " Proxy Authentication Required" : " Refused";
            return reply(client, std::to_string(code) + reason,
                         code == 407 ? "Proxy-Authenticate: Basic realm=\"fake\"\r\n" : "");
        }
        // The last colon separates the port. Without a redirect the host must be a numeric
        // address, because make_address does no name lookup; with one, the target is not parsed at
        // all.
        const auto colon = target.rfind(':');
        const tcp::endpoint where =
            redirect
                ? tcp::endpoint(net::ip::address_v4::loopback(), *redirect)
                : tcp::endpoint(net::ip::make_address(target.substr(0, colon)),
                                static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
        tcp::socket upstream(server->context());
        upstream.connect(where, ec);
        if (ec) return reply(client, "502 Bad Gateway");
        // Held until serve returns, so it covers the whole relay, and declared after upstream so
        // that it is released before the socket is destroyed.
        const auto watch = connection.watch(upstream);
        // Counted before the 200 is sent, so a client that has seen the answer already finds its
        // tunnel in tunnels().
        ++tunnels;
        reply(client, "200 Connection established");
        // Bytes the client sent along with its request must go first, or the target would receive
        // the stream out of order.
        if (!early.empty()) net::write(upstream, net::buffer(early), ec);
        if (!ec) relay(client, upstream);
        upstream.shutdown(tcp::socket::shutdown_both, ec);
    }
};

// The server is created after State exists because its callback uses it. The callback holds a
// plain reference; a shared pointer inside State's own server would keep State alive forever.
FakeConnectProxy::FakeConnectProxy() : _state(std::make_shared<State>()) {
    State& s = *_state;
    s.server = std::make_unique<LoopbackServer>(
        [&s](tcp::socket& client, LoopbackServer::Connection& connection) {
            s.serve(client, connection);
        });
}

FakeConnectProxy::~FakeConnectProxy() { _state->server->stop(); }

std::uint16_t FakeConnectProxy::port() const { return _state->server->port(); }
std::string FakeConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Applies to requests that copy the settings after this call; a tunnel already open keeps running.
void FakeConnectProxy::set_behaviour(ProxyBehaviour behaviour) {
    std::lock_guard lock(_state->mutex);
    _state->behaviour = behaviour;
}
void FakeConnectProxy::set_refusal_status(unsigned status) {
    std::lock_guard lock(_state->mutex);
    _state->refusal_status = status;
}
void FakeConnectProxy::require_authorization(std::string value) {
    std::lock_guard lock(_state->mutex);
    _state->required_authorization = std::move(value);
}

void FakeConnectProxy::redirect_tunnels(std::uint16_t port) {
    std::lock_guard lock(_state->mutex);
    _state->redirect_port = port;
}

int FakeConnectProxy::requests() const { return _state->requests; }
int FakeConnectProxy::tunnels() const { return _state->tunnels; }
// Returns a copy made under the lock, so the caller can go through it while further requests
// arrive.
std::vector<std::string> FakeConnectProxy::targets() const {
    std::lock_guard lock(_state->mutex);
    return _state->targets;
}
std::optional<std::string> FakeConnectProxy::last_authorization() const {
    std::lock_guard lock(_state->mutex);
    return _state->last_authorization;
}
std::string FakeConnectProxy::last_user_agent() const {
    std::lock_guard lock(_state->mutex);
    return _state->last_user_agent;
}

}  // namespace parchway::testing
