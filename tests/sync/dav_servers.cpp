/*
 * Starts each supported WebDAV server program and hides the differences behind DavServer, so one
 * test can run against them all. ProgramDav gives a server its folder, port, start-up wait and
 * log; a derived constructor writes whatever configuration its program needs and then calls
 * start(), which returns once the port takes connections. Apache is wrapped instead of derived,
 * because ApacheDav already does that work. The table at the end pairs each server with a check
 * for its installed files, a factory and the behaviour tests may expect of it. A test asks the
 * check first, since a factory launches the program at once.
 */
#include "tests/sync/dav_servers.hpp"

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

namespace fs = std::filesystem;

const fs::path NGINX = "/usr/sbin/nginx";
const fs::path NGINX_DAV_EXT = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";
const fs::path LIGHTTPD = "/usr/sbin/lighttpd";
const fs::path LIGHTTPD_MODULES = "/usr/lib/lighttpd";
const fs::path PHP = "/usr/bin/php";
const fs::path SABRE = "/usr/share/php/Sabre/autoload.php";
const fs::path RCLONE = "/usr/bin/rclone";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file that could not be opened leaves the stream failed as well, so the one check after writing
// covers both cases.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Names the first absent file in the order given. The empty result means that nothing is absent,
// which is what DavServerKind::missing returns for a server that can run.
std::string missing_files(std::initializer_list<fs::path> files) {
    for (const fs::path& file : files)
        if (!fs::exists(file)) return file.string() + " is not installed";
    return {};
}

// One server program in a folder of its own: "www/dav" is its WebDAV folder, and what it logs
// goes to "server.log" (and its own error log where it keeps one).
class ProgramDav : public DavServer {
public:
    // Folder and port are settled here, before the derived constructor's body runs, because its
    // configuration or command line has to name both. Nothing is started yet.
    explicit ProgramDav(const std::string& name) : _name(name), _dir("parchway-" + name) {
        fs::create_directories(root() / "www" / "dav");
        _port = unused_port();
    }

    std::string url(const std::string& path) const override {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    unsigned short port() const override { return _port; }
    fs::path dav_root() const override { return root() / "www" / "dav"; }
    // Joins the program's own error file, empty if it keeps none, with what the child printed. The
    // check for a server lets this be called before start() has made one.
    std::string log() const override {
        std::string text = read_text(root() / "error.log");
        if (_server) text += _server->out() + _server->err();
        return text;
    }

protected:
    fs::path root() const { return _dir.path(); }

    // Replaces any working folder and time limit already in the command, so derived classes give
    // only the program, its arguments and its environment.
    void start(Command command) {
        command.cwd = root();
        command.timeout = std::chrono::minutes(10);
        _server = std::make_unique<Child>(std::move(command));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!accepts(_port)) {
            // wait_for gives a value once the child has ended, so a server that rejects its
            // configuration is reported within about one 20 ms round, not after the full 15 s.
            if (_server->wait_for(std::chrono::milliseconds(0)) ||
                std::chrono::steady_clock::now() > until)
                throw std::runtime_error(_name + " did not start: " + log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string _name;
    TempDir _dir;
    unsigned short _port = 0;
    // Declared after _dir so that it is destroyed before it: the program must stop writing before
    // its folder is removed.
    std::unique_ptr<Child> _server;
};

// Forwards to an ApacheDav, whose constructor does the starting and waiting. Only its plain HTTP
// side is reachable through this interface.
class ApacheServer : public DavServer {
public:
    std::string url(const std::string& path) const override { return _apache.http_url(path); }
    unsigned short port() const override { return _apache.http_port(); }
    fs::path dav_root() const override { return _apache.dav_root(); }
    std::string log() const override { return _apache.log(); }

private:
    ApacheDav _apache;
};

// SabreDAV's own file tree with its basic-auth and locks plugins, under PHP's built-in server
// with a few workers so that two computers can be answered at once.
class SabreServer : public ProgramDav {
public:
    SabreServer() : ProgramDav("sabredav") {
        // PHP's built-in server hands requests to the script named last, which learns its folder
        // and account from the environment. The locks are kept beside "www", so they never show up
        // as files in the WebDAV folder.
        start({PHP,
               {"-S", "127.0.0.1:" + std::to_string(port()), SABRE_DAV_SCRIPT},
               {{"PARCHWAY_DAV_ROOT", dav_root().string()},
                {"PARCHWAY_DAV_USER", DAV_USER},
                {"PARCHWAY_DAV_PASSWORD", DAV_PASSWORD},
                {"PARCHWAY_DAV_LOCKS", (root() / "locks").string()},
                {"PHP_CLI_SERVER_WORKERS", "4"}}});
    }
};

// nginx's dav module for PUT, DELETE, MKCOL, COPY and MOVE, dav-ext for PROPFIND, OPTIONS and
// the locks; in the foreground as one process, so it runs as whoever started it and keeps every
// file it writes (its temporary bodies too) in its own folder.
class NginxServer : public ProgramDav {
public:
    NginxServer() : ProgramDav("nginx") {
        const std::string r = root().string();
        // nginx creates the temporary folders named below itself, but not their parent.
        fs::create_directories(root() / "temp");
        // The {PLAIN} mark tells nginx that the password is stored as it is, so no hashing tool is
        // needed.
        write_text(root() / "htpasswd", std::string(DAV_USER) + ":{PLAIN}" + DAV_PASSWORD + "\n");
        std::ostringstream conf;
        conf << "load_module " << NGINX_DAV_EXT.string() << ";\n"
             << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << r << "/nginx.pid;\nerror_log " << r << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  access_log off;\n  client_max_body_size 0;\n";
        // nginx prepares all of these folders at start, used or not, and its built-in defaults may
        // lie where an ordinary user cannot write. "proxy" becomes "proxy_temp_path
        // ROOT/temp/proxy;".
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << temp << "_temp_path " << r << "/temp/" << temp << ";\n";
        // The lock zone is declared at the http level and then used by name in the location. As
        // root adds the whole request path, "/dav/a" is the file "www/dav/a".
        conf << "  dav_ext_lock_zone zone=parchway:1m;\n"
             << "  server {\n    listen 127.0.0.1:" << port() << ";\n"
             << "    root " << r << "/www;\n"
             << "    location /dav/ {\n"
             << "      auth_basic \"Parchway test\";\n"
             << "      auth_basic_user_file " << r << "/htpasswd;\n"
             << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
             << "      dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;\n"
             << "      dav_ext_lock zone=parchway;\n"
             << "      dav_access user:rw group:rw all:r;\n"
             << "    }\n  }\n}\n";
        write_text(root() / "nginx.conf", conf.str());
        // The -e option matters before the configuration is read: without it nginx would first try
        // to open its built-in error log path.
        start({NGINX, {"-p", r, "-e", r + "/error.log", "-c", r + "/nginx.conf"}});
    }
};

// lighttpd's mod_webdav with its properties and locks in SQLite and mod_auth. Without a
// MIME-type map it sends no ETag (nor Last-Modified) with a file, as a reader's may.
class LighttpdServer : public ProgramDav {
public:
    explicit LighttpdServer(bool mime_types)
        : ProgramDav(mime_types ? "lighttpd" : "lighttpd-untagged") {
        const std::string r = root().string();
        write_text(root() / "users", std::string(DAV_USER) + ":" + DAV_PASSWORD + "\n");
        std::ostringstream conf;
        // The =^ condition matches the start of the path, so WebDAV and the account apply to
        // "/dav/" alone. The property database lies outside the document root and cannot be
        // fetched.
        conf << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
             << "server.module-directory = \"" << LIGHTTPD_MODULES.string() << "\"\n"
             << "server.document-root = \"" << r << "/www\"\n"
             << "server.bind = \"127.0.0.1\"\nserver.port = " << port() << "\n"
             << "server.errorlog = \"" << r << "/error.log\"\n"
             << "server.upload-dirs = (\"" << r << "\")\n"
             << "server.max-request-size = 0\n"
             << "auth.backend = \"plain\"\n"
             << "auth.backend.plain.userfile = \"" << r << "/users\"\n"
             << "$HTTP[\"url\"] =^ \"/dav/\" {\n"
             << "  webdav.activate = \"enable\"\n"
             << "  webdav.sqlite-db-name = \"" << r << "/webdav.db\"\n"
             << "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"Parchway "
                "test\", \"require\" => \"valid-user\"))\n"
             << "}\n";
        // The empty extension is the fallback type, so files with other endings get a type too,
        // and with it an ETag.
        if (mime_types)
            conf << "mimetype.assign = (\".json\" => \"application/json\", \".epub\" => "
                    "\"application/epub+zip\", \"\" => \"application/octet-stream\")\n";
        write_text(root() / "lighttpd.conf", conf.str());
        start({LIGHTTPD, {"-D", "-f", r + "/lighttpd.conf"}});
    }
};

// Configured wholly by its command line. It serves dav_root() itself, so --baseurl has to supply
// the "/dav" that the other servers get from the folder's place under "www".
class RcloneServer : public ProgramDav {
public:
    RcloneServer() : ProgramDav("rclone") {
        const std::string r = root().string();
        // HOME, the configuration file and the cache all point into the test's folder, which keeps
        // rclone away from the settings of whoever runs the test.
        start(
            {RCLONE,
             {"serve", "webdav", dav_root().string(), "--addr",
              "127.0.0.1:" + std::to_string(port()), "--baseurl", "/dav", "--user", DAV_USER,
              "--pass", DAV_PASSWORD, "--config", r + "/rclone.conf", "--cache-dir", r + "/cache"},
             {{"HOME", r}}});
    }
};

}  // namespace

const std::vector<DavServerKind>& dav_server_kinds() {
    // Built on the first call and shared afterwards; the lambdas run only when a test calls them,
    // so listing the kinds starts nothing. The values after a factory are keeps_conditions and
    // tags_answers: nginx and rclone clear the first, lighttpd_untagged only the second.
    static const std::vector<DavServerKind> kinds{
        {"apache",
         [] {
             return apache_available() ? std::string()
                                       : "Apache httpd with mod_dav is not installed";
         },
         [] { return std::unique_ptr<DavServer>(std::make_unique<ApacheServer>()); }},
        {"sabredav",
         [] {
             return missing_files({PHP, SABRE});
         },
         [] { return std::unique_ptr<DavServer>(std::make_unique<SabreServer>()); }},
        {"nginx",
         [] {
             return missing_files({NGINX, NGINX_DAV_EXT});
         },
         [] { return std::unique_ptr<DavServer>(std::make_unique<NginxServer>()); }, false},
        {"lighttpd",
         [] {
             return missing_files({LIGHTTPD, LIGHTTPD_MODULES / "mod_webdav.so"});
         },
         [] { return std::unique_ptr<DavServer>(std::make_unique<LighttpdServer>(true)); }},
        {"lighttpd_untagged",
         [] {
             return missing_files({LIGHTTPD, LIGHTTPD_MODULES / "mod_webdav.so"});
         },
         [] { return std::unique_ptr<DavServer>(std::make_unique<LighttpdServer>(false)); }, true,
         false},
        {"rclone", [] { return missing_files({RCLONE}); },
         [] { return std::unique_ptr<DavServer>(std::make_unique<RcloneServer>()); }, false},
    };
    return kinds;
}

}  // namespace parchway::testing
