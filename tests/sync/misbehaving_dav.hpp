#pragma once
// The reader's WebDAV server as seen through a loopback stand-in placed in front of the real one
// (Apache): it passes every request on unchanged until told to misbehave, and then answers as a
// broken or hostile server would. It can also go away altogether (connections refused) and come
// back on the same port, which is how a computer is taken offline and brought back.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/loopback_server.hpp"

namespace parchway::testing {

enum class DavFault {
    none,           // every request passed on to the real server
    unauthorized,   // 401 to everything
    forbidden,      // 403 to everything
    precondition,   // 412 to every PUT, as if another computer always got there first
    full,           // 507 to every PUT
    silent,         // reads the request and never answers
    redirect_away,  // 302 to the same path on another host
    cut_body,       // a GET's answer stops half-way through its announced length
    keeps_less,     // a PUT is stored with only the first half of its body, and succeeds
};

class MisbehavingDav {
public:
    explicit MisbehavingDav(std::uint16_t upstream_port);
    ~MisbehavingDav();
    MisbehavingDav(const MisbehavingDav&) = delete;
    MisbehavingDav& operator=(const MisbehavingDav&) = delete;

    std::string url(const std::string& path) const;  // http://127.0.0.1:PORT/path
    void set_fault(DavFault fault);
    // Stops listening (and ends every connection): the server cannot be reached.
    void go_offline();
    // Listens again on the same port.
    void come_online();
    // "METHOD target" of every request that reached this server, in order.
    std::vector<std::string> requests() const;

    struct State;

private:
    std::shared_ptr<State> _state;
    std::unique_ptr<LoopbackServer> _server;
    std::uint16_t _port = 0;
};

}  // namespace parchway::testing
