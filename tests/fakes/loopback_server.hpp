#pragma once
// What every loopback fake shares: it listens on 127.0.0.1 (on a free port unless told one),
// serves each connection on a thread of its own, and on stopping wakes every connection that
// waits, however it waits, and joins them all. A fake gives it the handler for one connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace parchway::testing {

class LoopbackServer {
public:
    using Socket = boost::asio::ip::tcp::socket;

    // One connection as its handler sees it.
    class Connection {
    public:
        // Another socket of this connection (a tunnel's far end) that stopping must wake too,
        // for as long as the returned guard lives: end the guard before the socket closes, since
        // a closed socket's number may be another's by the time the server stops.
        class Watch {
        public:
            Watch(Connection& connection, int fd) : _connection(connection), _fd(fd) {}
            ~Watch();
            Watch(const Watch&) = delete;
            Watch& operator=(const Watch&) = delete;

        private:
            Connection& _connection;
            int _fd;
        };
        [[nodiscard]] Watch watch(Socket& socket);

    private:
        friend class LoopbackServer;
        Connection(LoopbackServer& server, int id) : _server(server), _id(id) {}
        LoopbackServer& _server;
        int _id;
    };

    // The handler's exceptions end only its own connection. The socket stays open until the
    // handler returns.
    using Handler = std::function<void(Socket&, Connection&)>;

    explicit LoopbackServer(Handler handler, std::uint16_t port = 0);
    // Stops, as stop() does.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return _port; }
    // For the sockets a handler opens itself.
    boost::asio::io_context& context() { return _ioc; }
    // True once stopping began: handlers that loop on their own check it.
    bool stopping() const { return _stopping; }
    // Takes no more connections, wakes those under way and waits for their handlers.
    void stop();

private:
    Handler _handler;
    boost::asio::io_context _ioc;
    boost::asio::ip::tcp::acceptor _acceptor{_ioc};
    std::uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::mutex _lock;
    std::map<int, std::vector<int>> _live;  // connection id -> its sockets
    int _next_id = 0;
    std::vector<std::thread> _threads;
    std::thread _listener;

    void _listen();
    void _serve(Socket socket, int id);
    void _forget(int id, int fd);
};

}  // namespace parchway::testing
