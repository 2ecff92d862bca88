#pragma once
// Debian's Apache httpd as the reader's WebDAV server: mod_dav with basic authentication, in a
// folder of its own with its own configuration, on loopback ports, plain and over TLS with an
// authority made for the test. Stopped with everything it started when this goes.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/fakes/loopback_tls.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway::testing {

inline constexpr const char* DAV_USER = "alice";
inline constexpr const char* DAV_PASSWORD = "correct horse";

// Whether Debian's httpd and its modules are installed (scripts/packages.d/sync.txt).
bool apache_available();

class ApacheDav {
public:
    ApacheDav();
    ~ApacheDav();
    ApacheDav(const ApacheDav&) = delete;
    ApacheDav& operator=(const ApacheDav&) = delete;

    // "/dav/" is a WebDAV folder, "/plain/" a folder served without WebDAV, both behind the
    // account; "/dav/Parchway/away" redirects to another host, "/dav/Parchway/inside" to
    // "/dav/Parchway/target" and "/dav/Parchway/out" to "/plain/".
    std::string http_url(const std::string& path) const;   // http://127.0.0.1:PORT/path
    std::string https_url(const std::string& path) const;  // https://127.0.0.1:PORT/path
    unsigned short http_port() const { return _http_port; }
    const std::filesystem::path& authority() const { return _certificates.authority; }
    // The files of the WebDAV folder on disk.
    std::filesystem::path dav_root() const { return _dir.path() / "www" / "dav"; }
    std::string log() const;

private:
    TempDir _dir{"parchway-apache"};
    LoopbackCertificateFiles _certificates;
    unsigned short _http_port = 0;
    unsigned short _https_port = 0;
    std::unique_ptr<Child> _server;
};

// A loopback port that nothing listens on at the moment.
unsigned short unused_port();

// Whether something takes connections on this loopback port: a server started by a test is
// waited for with it.
bool accepts(unsigned short port);

}  // namespace parchway::testing
