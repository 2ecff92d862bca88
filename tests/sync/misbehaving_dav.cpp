/*
 * Stands between a WebDAV client and a real server and spoils the exchange in the way the current
 * DavFault says. Each connection carries one request: serve() reads it whole, notes it, then
 * answers by itself, passes it on through relay(), or alters what goes in or comes out. The fault
 * and the list of requests live in a shared State, guarded by its lock because tests touch them
 * while requests are being served. That State outlasts the listener, so going offline and back
 * online keeps both, along with the port.
 */
#include "tests/sync/misbehaving_dav.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace parchway::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t MAX_HEAD = 64 * 1024;
// 64 MiB, or 67108864 bytes. It bounds the length a request announces and, separately, the whole
// answer read from the real server, head included.
constexpr std::size_t MAX_BODY = std::size_t{64} << 20;

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a header in a head of "Name: value" lines; empty without one.
std::string header(const std::string& head, const std::string& name) {
    // The leading line break ties the match to the start of a line, so "X-Content-Length" is not
    // taken for "Content-Length". Lowering keeps the text's length, so positions found in the
    // folded copy fit the original head.
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string folded = lower(head);
    const auto at = folded.find(wanted);
    if (at == std::string::npos) return {};
    auto start = at + wanted.size();
    const auto end = head.find("\r\n", start);
    while (start < end && head[start] == ' ') ++start;
    return head.substr(start, end - start);
}

// The head with its connection headers replaced: one exchange per connection keeps the relay
// simple, and the client opens a new one for each request anyway.
std::string closing(const std::string& head) {
    std::string out;
    std::size_t start = 0;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        const std::string name = lower(line.substr(0, line.find(':')));
        // Empty lines are dropped, which leaves the blank line added at the end as the only one;
        // an earlier one would end the head too soon.
        if (!line.empty() && name != "connection" && name != "keep-alive") out += line + "\r\n";
        start = end + 2;
    }
    return out + "Connection: close\r\n\r\n";
}

// The head with its Content-Length saying `length`.
std::string with_length(const std::string& head, std::size_t length) {
    // The result ends with a single line break, as closing() expects of a head. A head without
    // Content-Length gets none added.
    std::string out;
    std::size_t start = 0;
    while (start < head.size()) {
        auto end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        if (lower(line.substr(0, line.find(':'))) == "content-length")
            out += "Content-Length: " + std::to_string(length) + "\r\n";
        else if (!line.empty())
            out += line + "\r\n";
        start = end + 2;
    }
    return out;
}

// The extra text must be whole header lines, each with its line break. For 403 "Forbidden" the
// body is the reason and a newline, so Content-Length is 10.
std::string answer(int status, const std::string& reason, const std::string& extra = {}) {
    const std::string body = reason + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

struct MisbehavingDav::State {
    std::uint16_t upstream = 0;
    std::uint16_t port = 0;
    mutable std::mutex lock;
    DavFault fault = DavFault::none;
    std::vector<std::string> requests;

    // Records the request and reads the fault under one lock, so a change made by the test applies
    // from the next request noted and never half-way through one.
    DavFault note(const std::string& line) {
        const std::lock_guard guard(lock);
        requests.push_back(line);
        return fault;
    }

    // The real server's whole answer to one request.
    std::string relay(tcp::socket& client, LoopbackServer::Connection& connection,
                      const std::string& head, const std::string& body) const {
        tcp::socket server(client.get_executor());
        server.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), upstream));
        const auto watch = connection.watch(server);
        net::write(server, net::buffer(closing(head)));
        if (!body.empty()) net::write(server, net::buffer(body));
        std::string reply;
        boost::system::error_code ec;
        char chunk[16384];
        for (;;) {
            // The end of the answer is the server closing the connection, which closing() asked
            // for; the answer's own length is not consulted. Whatever arrived before a read error
            // is returned.
            const std::size_t n = server.read_some(net::buffer(chunk), ec);
            if (ec) break;
            reply.append(chunk, n);
            if (reply.size() > MAX_BODY) throw std::runtime_error("the answer is too large");
        }
        return reply;
    }

    void serve(tcp::socket& client, LoopbackServer::Connection& connection) {
        std::string input;
        // The read may run past the blank line, so input can already hold the start of the body.
        // Only head_size bytes belong to the head.
        const std::size_t head_size =
            net::read_until(client, net::dynamic_buffer(input, MAX_HEAD), "\r\n\r\n");
        std::string head = input.substr(0, head_size - 2);  // ends with one "\r\n"
        std::string body = input.substr(head_size);
        const std::string length = header(head, "Content-Length");
        // A request without Content-Length counts as having no body.
        const std::size_t wanted = length.empty() ? 0 : std::stoull(length);
        if (wanted > MAX_BODY) throw std::runtime_error("the request is too large");
        // Reads just the rest: with 1000 bytes announced and 300 already here, 700 more are read
        // in behind them.
        if (body.size() < wanted) {
            const std::size_t have = body.size();
            body.resize(wanted);
            net::read(client, net::buffer(body.data() + have, wanted - have));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string method = line.substr(0, line.find(' '));
        // Takes what lies between the first and last space: "PUT /dav/a HTTP/1.1" gives "/dav/a".
        const auto target_start = line.find(' ') + 1;
        const std::string target = line.substr(target_start, line.rfind(' ') - target_start);
        // Noted before the fault acts, so refused and unanswered requests show up in requests()
        // too.
        const DavFault now = note(method + " " + target);

        std::string reply;
        switch (now) {
        case DavFault::unauthorized:
            reply =
                answer(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"Parchway test\"\r\n");
            break;
        case DavFault::forbidden: reply = answer(403, "Forbidden"); break;
        case DavFault::precondition:
        case DavFault::full:
            // Only the write is refused, and it never reaches the real server; reading and listing
            // still work.
            if (method == "PUT") {
                reply = now == DavFault::full ? answer(507, "Insufficient Storage")
                                              : answer(412, "Precondition Failed");
            } else {
                reply = relay(client, connection, head, body);
            }
            break;
        case DavFault::silent: {
            // Holds the request until the client gives up or the server stops.
            char sink[256];
            boost::system::error_code ec;
            while (!ec) client.read_some(net::buffer(sink), ec);
            return;
        }
        case DavFault::redirect_away:
            // The port is the relay's own, so only the host differs from the one the client asked.
            reply = answer(302, "Found",
                           "Location: http://127.0.0.2:" + std::to_string(port) + target + "\r\n");
            break;
        case DavFault::cut_body: {
            reply = relay(client, connection, head, body);
            const auto end = reply.find("\r\n\r\n");
            // The two extra bytes keep the last header's line break, which header() needs to find
            // where a value ends.
            const std::string announced = end == std::string::npos
                                              ? std::string()
                                              : header(reply.substr(0, end + 2), "Content-Length");
            const std::size_t full = announced.empty() ? 0 : std::stoull(announced);
            // Only an answer with a body to cut, whole or one range of it: the rest pass as
            // they are.
            const bool has_body =
                reply.compare(9, 3, "200") == 0 || reply.compare(9, 3, "206") == 0;
            // The head goes out unchanged, so for 1000 bytes announced the client gets 500 and
            // then the end of the connection. A length above 1 also means a blank line was found,
            // so the position is valid.
            if (method == "GET" && has_body && full > 1) reply.resize(end + 4 + full / 2);
            break;
        }
        case DavFault::keeps_less:
            // As a server whose disk filled up half-way through the write and said nothing.
            if (method == "PUT" && !body.empty()) {
                // A body of 11 bytes is passed on as 5. The length in the head must shrink with
                // it, or the real server would wait for the rest; the client sees that server's
                // ordinary answer.
                const std::string kept = body.substr(0, body.size() / 2);
                reply = relay(client, connection, with_length(head, kept.size()), kept);
            } else {
                reply = relay(client, connection, head, body);
            }
            break;
        case DavFault::none: reply = relay(client, connection, head, body); break;
        }
        net::write(client, net::buffer(reply));
    }
};

MisbehavingDav::MisbehavingDav(std::uint16_t upstream_port) : _state(std::make_shared<State>()) {
    // Set before the listener exists, as a request may arrive as soon as it does.
    _state->upstream = upstream_port;
    come_online();
}

MisbehavingDav::~MisbehavingDav() { go_offline(); }

std::string MisbehavingDav::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
}

void MisbehavingDav::set_fault(DavFault fault) {
    const std::lock_guard guard(_state->lock);
    _state->fault = fault;
}

// Drops the listener alone; the port number, the fault and the noted requests stay for
// come_online().
void MisbehavingDav::go_offline() { _server.reset(); }

void MisbehavingDav::come_online() {
    if (_server) return;
    // The handler holds its own reference to the state and does not refer to this object.
    auto state = _state;
    _server = std::make_unique<LoopbackServer>(
        [state](LoopbackServer::Socket& socket, LoopbackServer::Connection& connection) {
            state->serve(socket, connection);
        },
        _port);
    // The port passed in above is the one the previous listener had, if there was one, so URLs
    // handed out earlier work again after an offline spell.
    _port = _server->port();
    _state->port = _port;
}

// Returns a copy made under the lock, so a test can look through it while further requests are
// being noted.
std::vector<std::string> MisbehavingDav::requests() const {
    const std::lock_guard guard(_state->lock);
    return _state->requests;
}

}  // namespace parchway::testing
