#pragma once
// A local stand-in for the publishing server: HTTP/1.1 (or HTTPS) on 127.0.0.1 with a table of
// paths, each answered whole, slowly in pieces, by a redirect or status, or never at all.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace parchway::fakes {

struct PublishRoute {
    enum class Mode {
        whole,   // the response in one write
        slow,    // the head, then the body in pieces of `piece` bytes with `gap` between them
        silent,  // reads the request and never answers; the connection stays open
    };
    Mode mode = Mode::whole;
    int status = 200;
    std::string body;
    std::string location;  // sent as the Location header when not empty
    std::size_t piece = 64;
    std::chrono::milliseconds gap{0};
    std::size_t lead = 0;  // slow: bytes of the body sent at once with the head
    // slow: no piece after the lead goes out before this moment, so that several requests can be
    // made to end together
    std::chrono::steady_clock::time_point not_before{};
};

inline PublishRoute page_route(std::string body) {
    PublishRoute r;
    r.body = std::move(body);
    return r;
}
inline PublishRoute redirect_route(int status, std::string location) {
    PublishRoute r;
    r.status = status;
    r.location = std::move(location);
    r.body = "moved";
    return r;
}

struct TlsFiles {
    std::filesystem::path certificate;  // PEM; also the authority a client may choose to trust
    std::filesystem::path key;
};

// A throwaway self-signed certificate for 127.0.0.1 and localhost, written into dir. Throws when
// it cannot be made or written.
TlsFiles make_throwaway_certificate(const std::filesystem::path& dir);

// A loopback port on which nothing listens.
unsigned short closed_port();

class PublishServer {
public:
    PublishServer();                              // plain HTTP
    explicit PublishServer(const TlsFiles& tls);  // HTTPS with the given certificate
    ~PublishServer();
    PublishServer(const PublishServer&) = delete;
    PublishServer& operator=(const PublishServer&) = delete;

    // Paths without a route get 404.
    void route(const std::string& path, PublishRoute route);
    // The full address of a path on this server, e.g. http://127.0.0.1:PORT/page.
    std::string url(const std::string& path) const;
    // The heads (request line and headers) of every request so far, in order.
    std::vector<std::string> requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace parchway::fakes
