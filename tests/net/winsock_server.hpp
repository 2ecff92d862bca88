#pragma once
// A loopback HTTP server on Winsock for the Windows tests of the HTTP client: each path answers
// with bytes the test writes, sent in pieces with pauses between them when asked.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace parchway::testing {

struct CannedAnswer {
    // Sent one after another, with the pause before every piece but the first.
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    // false: the request's body is left unread, as by a server that has stopped reading.
    bool read_body = true;
};

// "HTTP/1.1 <status>" with Content-Length, "Connection: close" and the extra header lines.
std::string http_answer(const std::string& status, const std::string& body,
                        const std::string& extra_headers = "");
// The same answer cut into pieces of piece bytes after the head, with pause between them.
CannedAnswer slow_answer(const std::string& body, std::size_t piece,
                         std::chrono::milliseconds pause);

class WinsockServer {
public:
    WinsockServer();
    ~WinsockServer();
    WinsockServer(const WinsockServer&) = delete;
    WinsockServer& operator=(const WinsockServer&) = delete;

    // target: the request line's target as sent ("/page" or, to a proxy, "http://host/page").
    // Unknown targets get 404.
    void route(const std::string& target, CannedAnswer answer);
    void route(const std::string& target, const std::string& whole) {
        route(target, CannedAnswer{{whole}, {}});
    }

    std::string url(const std::string& path) const;  // http://127.0.0.1:PORT/path
    unsigned short port() const;
    std::vector<std::string> requests() const;  // every request's head, in order
    std::vector<std::string> bodies() const;    // and its body, by its Content-Length

    struct State;

private:
    std::shared_ptr<State> _state;
};

// A port on loopback where nothing listens.
unsigned short closed_port();

}  // namespace parchway::testing
