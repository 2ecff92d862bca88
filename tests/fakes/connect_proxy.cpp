#include "connect_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace parchway::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string header_of(const std::string& head, const std::string& name) {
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

struct FakeConnectProxy::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    ProxyBehaviour behaviour = ProxyBehaviour::tunnel;
    unsigned refusal_status = 407;
    std::optional<std::string> required_authorization;
    std::vector<std::string> targets;
    std::optional<std::string> last_authorization;
    std::string last_user_agent;
    std::atomic<int> requests{0};
    std::atomic<int> tunnels{0};

    std::atomic<bool> stopping{false};
    std::map<int, std::vector<int>> live;  // connection id -> its sockets, so stopping wakes them
    int next_id = 0;
    std::vector<std::thread> threads;
    std::thread listener;

    void track(int id, int fd) {
        std::lock_guard lock(mutex);
        live[id].push_back(fd);
    }

    void reply(tcp::socket& client, const std::string& status_line, const std::string& extra = "") {
        const std::string text = "HTTP/1.1 " + status_line + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
        boost::system::error_code ignored;
        net::write(client, net::buffer(text), ignored);
    }

    // Passes bytes both ways until either side ends.
    static void relay(tcp::socket& a, tcp::socket& b) {
        char buffer[16 * 1024];
        pollfd fds[2] = {{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return;
            for (int i = 0; i < 2; ++i) {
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

    struct Unregister {
        State& state;
        int id;
        ~Unregister() {
            std::lock_guard lock(state.mutex);
            state.live.erase(id);
        }
    };

    void serve(tcp::socket client, int id) {
        tcp::socket upstream(ioc);
        // Before the sockets close: their numbers must not be shut down once another socket has them.
        Unregister done{*this, id};
        try {
            net::streambuf head_buffer(64 * 1024);
            boost::system::error_code ec;
            const std::size_t head_size = net::read_until(client, head_buffer, "\r\n\r\n", ec);
            if (ec) return;
            const std::string received(net::buffers_begin(head_buffer.data()), net::buffers_end(head_buffer.data()));
            const std::string head = received.substr(0, head_size);
            const std::string early = received.substr(head_size);
            ++requests;
            const std::string request_line = head.substr(0, head.find("\r\n"));
            const auto space = request_line.find(' ');
            const std::string method = request_line.substr(0, space);
            const std::string target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
            const std::string authorization = header_of(head, "proxy-authorization");
            ProxyBehaviour chosen;
            unsigned status;
            std::optional<std::string> required;
            {
                std::lock_guard lock(mutex);
                targets.push_back(target);
                last_authorization = authorization.empty() ? std::nullopt : std::optional<std::string>(authorization);
                last_user_agent = header_of(head, "user-agent");
                chosen = behaviour;
                status = refusal_status;
                required = required_authorization;
            }
            if (method != "CONNECT") return reply(client, "405 Method Not Allowed");
            if (chosen == ProxyBehaviour::hang) {
                char byte;
                client.read_some(net::buffer(&byte, 1), ec);  // until the client gives up
                return;
            }
            if (chosen == ProxyBehaviour::refuse || (required && authorization != *required)) {
                const unsigned code = chosen == ProxyBehaviour::refuse ? status : 407;
                const std::string reason = code == 407 ? " Proxy Authentication Required" : " Refused";
                return reply(client, std::to_string(code) + reason,
                             code == 407 ? "Proxy-Authenticate: Basic realm=\"fake\"\r\n" : "");
            }
            const auto colon = target.rfind(':');
            upstream.connect(tcp::endpoint(net::ip::make_address(target.substr(0, colon)),
                                           static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)))),
                             ec);
            if (ec) return reply(client, "502 Bad Gateway");
            track(id, upstream.native_handle());
            ++tunnels;
            reply(client, "200 Connection established");
            if (!early.empty()) net::write(upstream, net::buffer(early), ec);
            if (!ec) relay(client, upstream);
        } catch (const std::exception&) {
            // A client that hangs up or sends nonsense ends only its own connection.
        }
        boost::system::error_code ignored;
        upstream.shutdown(tcp::socket::shutdown_both, ignored);
        client.shutdown(tcp::socket::shutdown_both, ignored);
    }

    void listen() {
        for (;;) {
            tcp::socket socket(ioc);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (stopping) return;
            if (ec) continue;
            std::lock_guard lock(mutex);
            const int id = next_id++;
            live[id].push_back(socket.native_handle());
            threads.emplace_back([this, id, s = std::move(socket)]() mutable { serve(std::move(s), id); });
        }
    }
};

FakeConnectProxy::FakeConnectProxy() : _state(std::make_shared<State>()) {
    State& s = *_state;
    const tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(at.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(at);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    s.listener = std::thread([&s] { s.listen(); });
}

FakeConnectProxy::~FakeConnectProxy() {
    State& s = *_state;
    s.stopping = true;
    {
        tcp::socket wake(s.ioc);
        boost::system::error_code ignored;
        wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port), ignored);
    }
    s.listener.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        for (const auto& [id, fds] : s.live)
            for (const int fd : fds) ::shutdown(fd, SHUT_RDWR);
        threads.swap(s.threads);
    }
    for (auto& t : threads) t.join();
}

std::uint16_t FakeConnectProxy::port() const { return _state->port; }
std::string FakeConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(_state->port); }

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

int FakeConnectProxy::requests() const { return _state->requests; }
int FakeConnectProxy::tunnels() const { return _state->tunnels; }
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
