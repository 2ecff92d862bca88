// The pure rules of the account's addresses, each as a table of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync/dav_path.hpp"

namespace parchway {
namespace {

// The result is relative to the sync folder: one leading slash is dropped, while a trailing slash
// stays and still marks a folder. Dots matter only when they make up a whole segment, so "..epub"
// is an ordinary name. A bare "%" is kept as typed, since encoding comes later in `joined_url`.
TEST(CheckedPath, TakesPathsInsideTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"/", ""},
        {"library.json", "library.json"},
        {"/library.json", "library.json"},
        {"books/", "books/"},
        {"books/Moby Dick.epub", "books/Moby Dick.epub"},
        {"books/..epub", "books/..epub"},
        {"a/b/c/", "a/b/c/"},
        {"100%.txt", "100%.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(checked_path(in), out) << in;
}

// A path is refused for its form, not for where it would end up: "books/.." stays inside the
// folder and still throws. Dot segments count in plain, percent-encoded and mixed spelling, and a
// backslash, a semicolon, an empty segment or a control character is enough by itself.
TEST(CheckedPath, RefusesEveryWayOut) {
    // The NUL case passes its length of 3 because the string would otherwise stop at "a", which is
    // a valid path. The last case is there for its length alone.
    const std::vector<std::string> hostile = {
        "..",
        "../x",
        "books/../../x",
        "books/..",
        "./x",
        "a/./b",
        "%2e%2e/x",
        "%2E%2e/x",
        "books/%2e%2E",
        ".%2e/x",
        "a%2f..%2f..%2fx",
        "a%5c..",
        "a\\..\\b",
        // Path parameters: some servers (Tomcat and what stands in front of it) drop what follows
        // ';' in a segment, so "..;" is ".." to them.
        "..;/x",
        "books/..;/..;/x",
        "..;jsessionid=1/x",
        ".;/x",
        "books/..%3b/x",
        "books/a.epub;v=1",
        ";",
        "//evil.example/x",
        "https://evil.example/x",
        "/http://evil.example/x",
        "a//b",
        "a/\n/b",
        std::string("a\0b", 3),
        std::string(5000, 'a'),
    };
    for (const std::string& path : hostile) EXPECT_THROW(checked_path(path), SyncError) << path;
}

// Typed text is brought to one form, so that the same server gives the same address. A missing
// scheme becomes https, outer spaces go, the host is lower-cased, the scheme's default port is
// dropped and the path ends in a slash. A space is encoded, but an existing escape such as %40
// stays and does not turn into %2540.
TEST(ServerAddress, ReadsWhatReadersType) {
    struct Case {
        std::string typed;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"cloud.example/remote.php/dav/files/al/",
         "https://cloud.example/remote.php/dav/files/al/"},
        {"  https://Cloud.Example:443/dav  ", "https://cloud.example/dav/"},
        {"http://192.168.1.5:8080/webdav", "http://192.168.1.5:8080/webdav/"},
        {"https://[FD00::1]:8443/", "https://[fd00::1]:8443/"},
        {"https://nas.local/My Files/", "https://nas.local/My%20Files/"},
        {"https://nas.local/files/a%40b/", "https://nas.local/files/a%40b/"},
        {"https://nas.local", "https://nas.local/"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_address(c.typed).url(), c.url) << c.typed;
    EXPECT_EQ(sync_folder(server_address("https://h/dav")).url(), "https://h/dav/Parchway/");

    // Ports 0 and 99999 lie on either side of the valid 1 to 65535. Spaces around the address are
    // trimmed, but a line break inside it is refused.
    const std::vector<std::string> refused = {
        "",
        "ftp://nas.local/",
        "https://al:pw@nas.local/",
        "https://nas.local/dav?x=1",
        "https://nas.local/dav#top",
        "https://nas.local/../etc/",
        "https://nas.local/a/%2e%2e/",
        "https://nas.local:99999/",
        "https://nas.local:0/",
        "https://:443/",
        "https://nas\n.local/",
    };
    for (const std::string& text : refused) EXPECT_THROW(server_address(text), SyncError) << text;
}

// Slashes between segments stay and everything else is encoded as a literal name, so "%" becomes
// "%25" here, unlike in a typed server address. Text outside ASCII is encoded byte by byte: the
// two UTF-8 bytes C3 A9 give "%C3%A9".
TEST(JoinedUrl, EncodesEachSegment) {
    const ServerAddress folder = sync_folder(server_address("https://h/dav/"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "https://h/dav/Parchway/"},
        {"books/", "https://h/dav/Parchway/books/"},
        {"a b/c#d?.txt", "https://h/dav/Parchway/a%20b/c%23d%3F.txt"},
        {"100%.txt", "https://h/dav/Parchway/100%25.txt"},
        {"\xC3\xA9t\xC3\xA9.epub", "https://h/dav/Parchway/%C3%A9t%C3%A9.epub"},
    };
    for (const auto& [path, url] : cases)
        EXPECT_EQ(joined_url(folder, checked_path(path)), url) << path;
}

// The Location is resolved against the current address, and the result must keep the folder's
// scheme, host and port and lie below its path. `nullopt` means the redirect is not to be
// followed.
TEST(RedirectInFolder, FollowsOnlyInsideTheFolder) {
    const ServerAddress folder = sync_folder(server_address("https://h:8443/dav/"));
    // Relative cases start from the "books/" part of this address: "b.epub" replaces the last
    // segment, while "../../secret" climbs to "/dav/secret", outside the folder.
    const std::string current = "https://h:8443/dav/Parchway/books/a.epub";
    struct Case {
        std::string location;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"b.epub", "https://h:8443/dav/Parchway/books/b.epub"},
        {"/dav/Parchway/c", "https://h:8443/dav/Parchway/c"},
        {"https://H:8443/dav/Parchway/d", "https://h:8443/dav/Parchway/d"},
        {"//h:8443/dav/Parchway/e", "https://h:8443/dav/Parchway/e"},
        {"https://other.example:8443/dav/Parchway/x", std::nullopt},
        {"https://h/dav/Parchway/x", std::nullopt},
        {"http://h:8443/dav/Parchway/x", std::nullopt},
        {"/dav/other", std::nullopt},
        {"/dav/ParchwayElse/x", std::nullopt},
        {"../../secret", std::nullopt},
        {"/dav/Parchway/../secret", std::nullopt},
        {"/dav/Parchway/%2e%2e/secret", std::nullopt},
        {"/dav/Parchway/..;/secret", std::nullopt},
        {"/dav/Parchway/books/..;/..;/secret", std::nullopt},
        {"/dav/Parchway/..%3B/secret", std::nullopt},
        {"a.epub;v=1", std::nullopt},
        {"https://u@h:8443/dav/Parchway/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redirect_in_folder(current, c.location, folder), c.target) << c.location;
}

// The decision rests on the host as written. Apart from localhost a name is refused, even
// "nas.local", so such a server needs https.
TEST(PlainHttp, OnlyToThisComputerAndPrivateNetworks) {
    // Cases sit on both sides of the range edges: 172.16 to 172.31 pass while 172.15 and 172.32 do
    // not, and fe80::1 passes while fec0::1 does not. An IPv4 address mapped into IPv6 is judged
    // by the IPv4 part.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.168.0.10", true},
        {"192.169.0.10", false},
        {"169.254.1.1", true},
        {"8.8.8.8", false},
        {"11.0.0.1", false},
        {"::1", true},
        {"fc00::1", true},
        {"fd12:3456::1", true},
        {"fe80::1", true},
        {"fec0::1", false},
        {"2001:db8::1", false},
        {"::ffff:192.168.1.1", true},
        {"::ffff:8.8.8.8", false},
        {"nas.local", false},
        {"cloud.example", false},
        {"10.0.0.1.evil.example", false},
        {"", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(plain_http_allowed(host), allowed) << host;
}

// A plain 200 is a failure here, since a WebDAV listing answers 207. 501 has its own meaning and
// must not fall under the general server failure that 503 shows; a status without a rule, such as
// 418, is reported by number.
TEST(SignInReason, TellsWhatTheServerMeant) {
    const std::vector<std::pair<long, std::string>> cases = {
        {401, "wrong user name or password"},
        {403, "the server refused this account access to the address"},
        {404, "there is no folder at this address on the server"},
        {405, "the address is not a WebDAV folder"},
        {200, "the address is not a WebDAV folder"},
        {501, "the address is not a WebDAV folder"},
        {302, "the server sends this address elsewhere (HTTP 302)"},
        {503, "the server failed (HTTP 503)"},
        {418, "the server answered HTTP 418"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(sign_in_reason(status), text) << status;
}

}  // namespace
}  // namespace parchway
