#pragma once
// A loopback HTTP server that answers every request with the same bytes, written as the test
// gives them: for responses the publishing server's fake does not make (a 1xx before the answer,
// a Date header, a status line of its own wording), or no answer at all.
#include <memory>
#include <string>
#include <vector>

namespace parchway::testing {

class CannedServer {
public:
    explicit CannedServer(std::string response);
    // A server that takes every connection and then never reads or answers: a hung one.
    struct Silent {};
    explicit CannedServer(Silent);
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    std::string url(const std::string& path) const;  // http://127.0.0.1:PORT/path
    unsigned short port() const;
    // The heads (request line and headers) of every request so far, in order.
    std::vector<std::string> requests() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace parchway::testing
