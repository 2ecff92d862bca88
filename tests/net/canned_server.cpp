#include "tests/net/canned_server.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

namespace parchway::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct CannedServer::State {
    std::string response;
    bool silent = false;
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    unsigned short port = acceptor.local_endpoint().port();
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::string> heads;
    std::vector<tcp::socket> held;  // a silent server's connections, open until it stops

    // One connection at a time is all the tests make; each is read to the end of its head,
    // answered and closed.
    void serve() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            if (ec || stopping) return;
            if (silent) {
                held.push_back(std::move(socket));
                continue;
            }
            std::string head;
            asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
            if (ec) continue;
            {
                const std::lock_guard guard(lock);
                heads.push_back(head.substr(0, head.find("\r\n\r\n") + 2));
            }
            asio::write(socket, asio::buffer(response), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }
};

CannedServer::CannedServer(std::string response) : _state(std::make_shared<State>()) {
    _state->response = std::move(response);
    _state->thread = std::thread([state = _state] { state->serve(); });
}

CannedServer::CannedServer(Silent) : _state(std::make_shared<State>()) {
    _state->silent = true;
    _state->thread = std::thread([state = _state] { state->serve(); });
}

CannedServer::~CannedServer() {
    // A blocking accept is woken by a connection of our own, which it then takes as the sign to
    // stop.
    _state->stopping = true;
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), _state->port), ec);
    _state->thread.join();
}

unsigned short CannedServer::port() const { return _state->port; }

std::string CannedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> CannedServer::requests() const {
    const std::lock_guard guard(_state->lock);
    return _state->heads;
}

}  // namespace parchway::testing
