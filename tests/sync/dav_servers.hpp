#pragma once
// The WebDAV servers readers have, each started on loopback in a folder of its own with one
// account (DAV_USER, DAV_PASSWORD) and its WebDAV folder at "/dav/", and stopped with everything
// it started when it goes: Debian's Apache httpd with mod_dav, SabreDAV under `php -S`, nginx
// with its dav module and dav-ext, lighttpd's mod_webdav (with and without a MIME-type map,
// without which it tags no answer) and `rclone serve webdav`. A test runs against each from
// dav_server_kinds().
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sync/apache_dav.hpp"

namespace parchway::testing {

class DavServer {
public:
    virtual ~DavServer() = default;
    // http://127.0.0.1:PORT/path; the WebDAV folder is "/dav/".
    virtual std::string url(const std::string& path) const = 0;
    virtual unsigned short port() const = 0;
    // The files of the WebDAV folder on disk.
    virtual std::filesystem::path dav_root() const = 0;
    virtual std::string log() const = 0;
};

// What sets one server apart, as far as a test relies on it.
struct DavServerKind {
    std::string name;  // a test name's part: letters, digits and '_'
    // Why it cannot run here ("" when it can): the program or a module is not installed.
    std::function<std::string()> missing;
    std::function<std::unique_ptr<DavServer>()> start;
    bool keeps_conditions = true;  // refuses a PUT whose If-Match / If-None-Match fails
    bool tags_answers = true;      // an ETag on every GET
};

const std::vector<DavServerKind>& dav_server_kinds();

// How a kind shows in a test's failure.
inline void PrintTo(const DavServerKind& kind, std::ostream* out) { *out << kind.name; }

// Test names for a parameterised suite over dav_server_kinds().
struct DavServerName {
    std::string operator()(const auto& info) const { return info.param.name; }
};

}  // namespace parchway::testing
