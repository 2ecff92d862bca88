/*
 * Writes an httpd configuration into a temporary folder, starts the server on it as a child
 * process and blocks until it takes connections, so an ApacheDav that has been constructed is
 * ready for requests. The order inside the constructor matters: folders, certificates and the
 * password file are made before httpd starts, and both ports are chosen before the text that names
 * them is written. The URL methods only format those ports, and log() reads the error file the
 * configuration points at. The two socket helpers also serve the other WebDAV servers that tests
 * start.
 */
#include "tests/sync/apache_dav.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace parchway::testing {
namespace {

const std::filesystem::path HTTPD = "/usr/sbin/apache2";
const std::filesystem::path MODULES = "/usr/lib/apache2/modules";
const std::filesystem::path HTPASSWD = "/usr/bin/htpasswd";

// A file that cannot be opened gives an empty string, not an error, so the log can be asked for
// before httpd has made it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool apache_available() {
    return std::filesystem::exists(HTTPD) && std::filesystem::exists(HTPASSWD) &&
           std::filesystem::exists(MODULES / "mod_dav_fs.so") &&
           std::filesystem::exists(MODULES / "mod_ssl.so");
}

// A full TCP connect that sends nothing and closes again. On loopback a port without a listener
// refuses at once, so this is cheap enough to poll.
bool accepts(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

unsigned short unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays zero from the braces above, which asks the kernel to pick a free one;
    // getsockname then reads back its choice. The socket is closed before returning so that the
    // server can bind the number itself.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

ApacheDav::ApacheDav() {
    const auto root = _dir.path();
    std::filesystem::create_directories(root / "www" / "dav");
    std::filesystem::create_directories(root / "www" / "plain");
    std::filesystem::create_directories(root / "lock");
    std::filesystem::create_directories(root / "tls");
    _certificates = write_loopback_certificates(root / "tls");
    const Outcome made =
        run({HTPASSWD, {"-bc", (root / "htpasswd").string(), DAV_USER, DAV_PASSWORD}});
    // A htpasswd ended by a signal has no exit status, and an empty optional differs from 0, so
    // that case throws too.
    if (made.exit_status != 0) throw std::runtime_error("htpasswd: " + describe(made));
    _http_port = unused_port();
    _https_port = unused_port();

    const std::string r = root.string();
    const auto module = [](const char* name, const char* file) {
        return std::string("LoadModule ") + name + " " + (MODULES / file).string() + "\n";
    };
    // The pid file, log, mutexes and runtime files all go under the temporary folder, so httpd
    // needs no system folder to write in and several instances can run side by side.
    std::ostringstream conf;
    conf << "ServerRoot \"" << r << "\"\n"
         << "ServerName 127.0.0.1\n"
         << "Listen 127.0.0.1:" << _http_port << "\n"
         << "Listen 127.0.0.1:" << _https_port << "\n"
         << "PidFile \"" << r << "/httpd.pid\"\n"
         << "ErrorLog \"" << r << "/error.log\"\n"
         << "DefaultRuntimeDir \"" << r << "\"\n"
         << "Mutex file:" << r << "\n"
         << module("mpm_event_module", "mod_mpm_event.so")
         << module("authn_core_module", "mod_authn_core.so")
         << module("authn_file_module", "mod_authn_file.so")
         << module("authz_core_module", "mod_authz_core.so")
         << module("authz_user_module", "mod_authz_user.so")
         << module("auth_basic_module", "mod_auth_basic.so") << module("dav_module", "mod_dav.so")
         << module("dav_fs_module", "mod_dav_fs.so") << module("alias_module", "mod_alias.so")
         << module("ssl_module", "mod_ssl.so")
         << module("socache_shmcb_module", "mod_socache_shmcb.so");
    if (geteuid() == 0) {
        // httpd will not serve as root: its workers run as nobody, who must own the files.
        conf << "User nobody\nGroup nogroup\n";
        for (const char* d : {"www", "www/dav", "www/plain", "lock"})
            std::filesystem::permissions(root / d, std::filesystem::perms::all);
        // The temporary folder starts out open to its owner alone. Execute permission lets the
        // workers pass through it to "www" and "lock" without being able to list it.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
    }
    // The rules for "www" also hold for the folders below it, so "dav" and "plain" ask for the
    // same account while only "dav" speaks WebDAV. Redirect matches a path prefix and carries the
    // rest over: "/dav/Parchway/inside/a" goes to "/dav/Parchway/target/a".
    conf << "DocumentRoot \"" << r << "/www\"\n"
         << "DavLockDB \"" << r << "/lock/DavLock\"\n"
         << "LimitRequestBody 0\n"
         << "<Directory \"" << r << "/www\">\n"
         << "  AuthType Basic\n  AuthName \"Parchway test\"\n"
         << "  AuthUserFile \"" << r << "/htpasswd\"\n  Require valid-user\n</Directory>\n"
         << "<Directory \"" << r << "/www/dav\">\n  Dav On\n</Directory>\n"
         << "Redirect 302 /dav/Parchway/away http://127.0.0.2:" << _http_port << "/dav/Parchway/x\n"
         << "Redirect 307 /dav/Parchway/inside /dav/Parchway/target\n"
         << "Redirect 307 /dav/Parchway/out /plain/\n"
         << "SSLSessionCache none\n"
         << "<VirtualHost 127.0.0.1:" << _https_port << ">\n"
         << "  SSLEngine on\n"
         << "  SSLCertificateFile \"" << _certificates.certificate.string() << "\"\n"
         << "  SSLCertificateKeyFile \"" << _certificates.key.string() << "\"\n"
         << "</VirtualHost>\n";
    {
        // The inner block closes the stream, so the whole text is on disk before httpd reads it.
        std::ofstream out(root / "httpd.conf");
        out << conf.str();
    }
    // FOREGROUND keeps httpd from detaching: the child held here stays the server itself, and its
    // early end can be noticed below.
    _server =
        std::make_unique<Child>(Command{HTTPD,
                                        {"-f", (root / "httpd.conf").string(), "-DFOREGROUND"},
                                        {},
                                        root,
                                        std::chrono::minutes(10)});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!(accepts(_http_port) && accepts(_https_port))) {
        // A throw here skips the destructor but still destroys the members, so the child and
        // folder go; the log is copied into the message before that.
        if (_server->wait_for(std::chrono::milliseconds(0)) ||
            std::chrono::steady_clock::now() > until)
            throw std::runtime_error("httpd did not start: " + _server->err() + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Members go in reverse order of declaration: the server stops first, and the folder it writes in
// is removed last.
ApacheDav::~ApacheDav() = default;

std::string ApacheDav::http_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_http_port) + path;
}

std::string ApacheDav::https_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_https_port) + path;
}

std::string ApacheDav::log() const { return read_text(_dir.path() / "error.log"); }

}  // namespace parchway::testing
