#include "publish_server.hpp"

#include "loopback_tls.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace parchway::fakes {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket>;

std::string reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

std::string response_head(const PublishRoute& r) {
    std::string head =
        "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    // Counts the whole body even when it goes out in pieces, so the client waits for the rest.
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// The path of "GET /path HTTP/1.1".
std::string request_target(const std::string& head) {
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving two characters from 4: "/a". Without
    // a second space everything after the first is taken; without any, the target is empty.
    const auto first = head.find(' ');
    if (first == std::string::npos) return {};
    const auto second = head.find(' ', first + 1);
    return head.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

struct PublishServer::Impl {
    std::optional<ssl::context> tls;  // outlives the io_context and the sessions in it
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex lock;
    std::map<std::string, PublishRoute> routes;
    std::vector<std::string> heads;
    // Connections that are never answered; only touched on the server's thread, and after it.
    std::vector<std::shared_ptr<void>> held;

    // Records the head even when no route matches. Returns a copy, so replacing a route during a
    // slow answer doesn't change that answer.
    PublishRoute lookup(const std::string& path, const std::string& head) {
        const std::lock_guard guard(lock);
        heads.push_back(head);
        const auto found = routes.find(path);
        if (found != routes.end()) return found->second;
        PublishRoute missing;
        missing.status = 404;
        missing.body = "not found";
        return missing;
    }

    unsigned short port = 0;

    void listen() {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        // Queued before `run` starts, which would return at once with no work pending. `port` is
        // also set before the thread exists and not changed after, so it is read without the lock.
        accept();
        thread = std::thread([this] { io.run(); });
    }
    void accept();
};

namespace {

// Each pending operation holds a `shared_ptr` to its session. When a handler returns without
// starting another operation, and `held` has no reference, the session goes and its socket closes.
// Operations follow one another, so `output_` can be reused once a write completes, but not
// before, since Asio's buffers only point at it.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(PublishServer::Impl& server, Stream stream)
        : server_(server), stream_(std::move(stream)), timer_(server.io) {}

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](
                                                                  boost::system::error_code ec) {
                if (!ec) self->read();
            });
        } else {
            read();
        }
    }

private:
    void read() {
        // A head that reaches 65536 bytes without its closing blank line fails and drops the
        // connection. `n` counts through that blank line, while `input_` may already hold more.
        asio::async_read_until(
            stream_, asio::dynamic_buffer(input_, 64 * 1024), "\r\n\r\n",
            [self = this->shared_from_this()](boost::system::error_code ec, std::size_t n) {
                if (!ec) self->answer(n);
            });
    }

    void answer(std::size_t head_size) {
        const std::string head = input_.substr(0, head_size);
        route_ = server_.lookup(request_target(head), head);
        switch (route_.mode) {
        // Without this reference the session would end here and close its socket, so the client
        // would see the connection end instead of silence.
        case PublishRoute::Mode::silent: server_.held.push_back(this->shared_from_this()); return;
        case PublishRoute::Mode::whole:
            output_ = response_head(route_) + route_.body;
            asio::async_write(stream_, asio::buffer(output_),
                              [self = this->shared_from_this()](boost::system::error_code,
                                                                std::size_t) { self->finish(); });
            return;
        case PublishRoute::Mode::slow:
            // With a 10-byte body, `lead` 4 and `piece` 3, the head goes out with 4 bytes, then
            // two pieces of 3 follow. A `lead` beyond the body sends it all at once.
            sent_ = std::min(route_.lead, route_.body.size());
            output_ = response_head(route_) + route_.body.substr(0, sent_);
            asio::async_write(
                stream_, asio::buffer(output_),
                [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                    if (!ec) self->next_piece();
                });
            return;
        }
    }

    void next_piece() {
        if (sent_ >= route_.body.size()) {
            finish();
            return;
        }
        // Whichever is later counts. With a `gap` of 20 ms and `not_before` 500 ms ahead, the
        // first piece leaves after about 500 ms, and each later one about 20 ms after the write
        // before it completed.
        timer_.expires_at(
            std::max(std::chrono::steady_clock::now() + route_.gap, route_.not_before));
        timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            // `substr` shortens the last piece by itself. `piece` has to be above zero, or `sent_`
            // would never reach the end.
            self->output_ = self->route_.body.substr(self->sent_, self->route_.piece);
            self->sent_ += self->output_.size();
            asio::async_write(self->stream_, asio::buffer(self->output_),
                              [self](boost::system::error_code write_ec, std::size_t) {
                                  if (!write_ec) self->next_piece();
                              });
        });
    }

    void finish() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // Sends the TLS close notice, which lets the client tell a finished answer from a cut
            // connection; the socket closes whatever the result.
            stream_.async_shutdown([self = this->shared_from_this()](boost::system::error_code) {
                boost::system::error_code ignored;
                self->stream_.lowest_layer().close(ignored);
            });
        } else {
            boost::system::error_code ignored;
            stream_.shutdown(tcp::socket::shutdown_send, ignored);
            // Closing at once could reset a connection whose request bytes are still unread;
            // the client closes after the body, which ends the read below.
            asio::async_read(
                stream_, asio::dynamic_buffer(input_, 64 * 1024),
                [self = this->shared_from_this()](boost::system::error_code, std::size_t) {
                    boost::system::error_code ignored_close;
                    self->stream_.close(ignored_close);
                });
        }
    }

    PublishServer::Impl& server_;
    Stream stream_;
    asio::steady_timer timer_;
    std::string input_;
    std::string output_;
    PublishRoute route_;
    std::size_t sent_ = 0;
};

}  // namespace

void PublishServer::Impl::accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) return;
        if (tls) {
            std::make_shared<Session<TlsStream>>(*this, TlsStream(std::move(socket), *tls))
                ->start();
        } else {
            std::make_shared<Session<tcp::socket>>(*this, std::move(socket))->start();
        }
        accept();
    });
}

TlsFiles make_throwaway_certificate(const std::filesystem::path& dir) {
    TlsFiles files{dir / "publish-cert.pem", dir / "publish-key.pem"};
    parchway::testing::write_self_signed_certificate(files.certificate, files.key);
    return files;
}

// Binding to port 0 picks a free port, and after the close this listener no longer answers there.
// Nothing reserves the number for the caller afterwards.
unsigned short closed_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = probe.local_endpoint().port();
    probe.close();
    return port;
}

PublishServer::PublishServer() : impl_(std::make_unique<Impl>()) { impl_->listen(); }

PublishServer::PublishServer(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
    // Set up before `listen`, since `accept` looks at `tls` to choose the session type. A file
    // that can't be loaded throws before the thread starts.
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls.certificate.string());
    impl_->tls->use_private_key_file(tls.key.string(), ssl::context::pem);
    impl_->listen();
}

PublishServer::~PublishServer() {
    // The thread has to be joined before `held` is touched from here, and `held` is cleared while
    // `io`, which its sockets belong to, still exists.
    impl_->io.stop();
    impl_->thread.join();
    impl_->held.clear();
}

void PublishServer::route(const std::string& path, PublishRoute route) {
    const std::lock_guard guard(impl_->lock);
    impl_->routes[path] = std::move(route);
}

std::string PublishServer::url(const std::string& path) const {
    return std::string(impl_->tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<std::string> PublishServer::requests() const {
    const std::lock_guard guard(impl_->lock);
    return impl_->heads;
}

}  // namespace parchway::fakes
