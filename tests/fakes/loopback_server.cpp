/*
 * Accepts on one thread and runs each connection's handler on another, with `_live` recording the
 * descriptors those threads may be blocked on. `_serve` drops its connection's entry after the
 * handler; a `Watch` adds one more descriptor meanwhile. Stopping ends the listener first, so that
 * it adds no more entries or threads, then shuts down the recorded sockets and joins the handlers.
 * `_lock` guards the map and the thread list.
 */
#include "loopback_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <exception>

namespace parchway::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

LoopbackServer::Connection::Watch::~Watch() { _connection._server._forget(_connection._id, _fd); }

LoopbackServer::Connection::Watch LoopbackServer::Connection::watch(Socket& socket) {
    const int fd = socket.native_handle();
    std::lock_guard guard(_server._lock);
    _server._live[_id].push_back(fd);
    return Watch(*this, fd);
}

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port) : _handler(std::move(handler)) {
    const tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
    _acceptor.open(at.protocol());
    _acceptor.set_option(tcp::acceptor::reuse_address(true));
    _acceptor.bind(at);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
    _listener = std::thread([this] { _listen(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    // Only the first call does the work, so an explicit stop followed by the destructor joins each
    // thread once.
    if (_stopping.exchange(true)) return;
    {
        // The listener waits in accept: a connection of our own wakes it.
        tcp::socket wake(_ioc);
        boost::system::error_code ignored;
        wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), _port), ignored);
    }
    _listener.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(_lock);
        // A shutdown ends blocking reads and writes in other threads but, unlike a close, leaves
        // the number taken until the owner closes it.
        for (const auto& [id, fds] : _live)
            for (const int fd : fds) ::shutdown(fd, SHUT_RDWR);
        // Taken out to be joined without the lock, which each `_serve` needs for its last step.
        threads.swap(_threads);
    }
    for (auto& t : threads) t.join();
}

void LoopbackServer::_forget(int id, int fd) {
    std::lock_guard guard(_lock);
    const auto it = _live.find(id);
    if (it == _live.end()) return;
    auto& fds = it->second;
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

void LoopbackServer::_serve(Socket socket, int id) {
    Connection connection(*this, id);
    try {
        _handler(socket, connection);
    } catch (const std::exception&) {
        // A client that hangs up or sends nonsense ends only its own connection.
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    // Before the socket closes: its number must not be shut down once another socket has it.
    std::lock_guard guard(_lock);
    _live.erase(id);
}

void LoopbackServer::_listen() {
    for (;;) {
        tcp::socket socket(_ioc);
        boost::system::error_code ec;
        _acceptor.accept(socket, ec);
        // Checked before `ec`, so the waking connection, or an accept that fails during stopping,
        // ends the loop without reaching the handler.
        if (_stopping) return;
        if (ec) continue;
        std::lock_guard guard(_lock);
        const int id = _next_id++;
        _live[id].push_back(socket.native_handle());
        _threads.emplace_back(
            [this, id, s = std::move(socket)]() mutable { _serve(std::move(s), id); });
    }
}

}  // namespace parchway::testing
