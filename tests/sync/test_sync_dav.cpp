// The account's operations called as the page calls them, through the bridge table, against
// Debian's Apache httpd with mod_dav: sign-in and its refusals, conditional requests, moves,
// redirects and the paths that must not leave the folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_sync.hpp"
#include "base/base64.hpp"
#include "sync/account_file.hpp"
#include "sync/computer_name.hpp"
#include "sync/sync.hpp"
#include "tests/net/canned_server.hpp"
#include "tests/sync/apache_dav.hpp"
#include "tests/sync/dav_servers.hpp"
#include "tests/sync/memory_keyring.hpp"

namespace parchway {
namespace {

using testing::ApacheDav;
using testing::DAV_PASSWORD;
using testing::DAV_USER;
using testing::KeyringEntries;
using testing::MemoryKeyring;
using testing::TempDir;

// Reads in binary so the bytes compare exactly with what was sent. A file that cannot be opened
// gives an empty string and no failure, so a comparison with non-empty text is what shows it
// missing.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bridge carries bodies as Base64 inside JSON. A result without a "body", such as one holding
// only "error", reads like an empty body, so a test that expects emptiness has to check the status
// as well.
std::string body_of(const Json& result) { return base64_decode(result.value("body", "")); }

// One account's data folder and keyring, and the page's side of the bridge.
class Page {
public:
    // Pages built on the same entries and the same dir behave as successive runs of the program:
    // what one saved, the next finds. Tests use this to check what outlives a run. The table is
    // filled from _sync, so _sync is declared first and is destroyed after the table.
    explicit Page(KeyringEntries& keyring, const std::filesystem::path& dir,
                  DavOptions options = {})
        : _sync(dir, std::make_unique<MemoryKeyring>(keyring), with_no_proxy(std::move(options))) {
        add_sync_operations(_table, _sync);
    }

    Json call(const std::string& name, Json args = Json::array()) { return _table.at(name)(args); }
    // Takes the body as plain bytes and encodes it here. For a staged upload the fourth argument
    // is an object naming the upload instead of Base64 text, so those tests go through call()
    // directly. Null headers mean that none are given.
    Json request(const std::string& method, const std::string& path, Json headers = nullptr,
                 const std::string& body = "") {
        return call("sync_request", {method, path, std::move(headers), base64_encode(body)});
    }

private:
    // Static because it runs in the constructor's initializer list, before any member exists. It
    // overrides only the proxy, so a caller's limits and authority file pass through.
    static DavOptions with_no_proxy(DavOptions options) {
        options.proxy = "";
        return options;
    }
    Sync _sync;
    BridgeTable _table;
};

// One Apache serves all tests of this suite, and files put on it stay there from one test to the
// next. The keyring entries and the data folder are new for each test. Tests that count on a 201
// therefore first delete the file or folder they are about to make.
class SyncDav : public ::testing::Test {
protected:
    // Without Apache the pointer stays null, and that null is what SetUp reads as the sign to
    // skip.
    static void SetUpTestSuite() {
        if (testing::apache_available()) server = new ApacheDav();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A skip in SetUp keeps the test's body from running, so the bodies may use server without
    // checking it.
    void SetUp() override {
        if (server == nullptr) GTEST_SKIP() << "Apache httpd is not installed";
    }

    // Accepts certificates signed by the test server's own authority. With default options the
    // same https address is refused as not trusted, which SignInRefusalsSayWhyAndKeepNothing
    // checks.
    DavOptions trusting() const {
        DavOptions options;
        options.ca_file = server->authority().string();
        return options;
    }
    // A page signed in over plain http to the loopback server.
    std::unique_ptr<Page> signed_in(DavOptions options = {}) {
        auto page = std::make_unique<Page>(keyring, dir.path(), std::move(options));
        // The last argument permits a server without HTTPS; with false or null there, this plain
        // http address would be refused.
        const Json result =
            page->call("sync_sign_in", {server->http_url("/dav/"), DAV_USER, DAV_PASSWORD, true});
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. A failed sign-in is reported here, and the test then goes on
        // with a page that has no account.
        EXPECT_FALSE(result.contains("error")) << result.dump();
        return page;
    }

    static inline ApacheDav* server = nullptr;
    KeyringEntries keyring;
    TempDir dir{"parchway-sync"};
};

// Three pages in turn stand for three runs over the same data folder and keyring: the first signs
// in, the second finds the account and signs out, the third checks that the sign-out lasted.
TEST_F(SyncDav, SignInMakesTheFolderAndKeepsTheAccountButNotThePassword) {
    // Sign-in has to make the folder itself, and an earlier test may have left one. With the
    // folder new, the PUT of kept.txt below must also answer 201, for a file that was not there.
    std::filesystem::remove_all(server->dav_root() / "Parchway");
    const std::string address = server->http_url("/dav/");
    {
        Page page(keyring, dir.path());
        EXPECT_EQ(page.call("sync_account"), (Json{{"signed_in", false}}));
        const Json result = page.call("sync_sign_in", {address, DAV_USER, DAV_PASSWORD, true});
        const Json expected{{"server", address},
                            {"user", DAV_USER},
                            {"folder", "/dav/Parchway/"},
                            {"computer", computer_name()}};
        EXPECT_EQ(result, expected);
        EXPECT_EQ(page.call("sync_account"), expected);
        EXPECT_TRUE(std::filesystem::is_directory(server->dav_root() / "Parchway"));
        // The password is filed under the pair of server address and user name, the address
        // exactly as it was typed at sign-in.
        EXPECT_EQ(keyring.entries.at({address, DAV_USER}), DAV_PASSWORD);
        const std::string saved = file_text(dir.path() / ACCOUNT_FILE_NAME);
        // Comparing the whole parsed object means that any further field written to the file fails
        // the test; the search for the password then covers the raw text too.
        EXPECT_EQ(Json::parse(saved), (Json{{"server", address}, {"user", DAV_USER}}));
        EXPECT_EQ(saved.find(DAV_PASSWORD), std::string::npos);
        EXPECT_EQ(page.request("PUT", "kept.txt", nullptr, "kept")["status"], 201);
    }
    {
        // The next run finds the account, and its password in the keyring.
        Page page(keyring, dir.path());
        EXPECT_EQ(page.call("sync_account")["user"], DAV_USER);
        EXPECT_EQ(body_of(page.request("GET", "kept.txt")), "kept");
        EXPECT_EQ(page.call("sync_sign_out"), (Json{{"signed_in", false}}));
        EXPECT_TRUE(keyring.entries.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / ACCOUNT_FILE_NAME));
        // Compares the whole result: after a sign-out a request gives only the error, with no
        // status beside it.
        EXPECT_EQ(page.request("GET", "kept.txt"), (Json{{"error", "not signed in"}}));
    }
    Page after(keyring, dir.path());
    EXPECT_EQ(after.call("sync_account"), (Json{{"signed_in", false}}));
}

// Each row is one sign-in that must fail, with a piece of the text the reader must see. Password,
// address, certificate and permission for plain http are varied separately, so that each refusal
// is known by its own reason.
TEST_F(SyncDav, SignInRefusalsSayWhyAndKeepNothing) {
    // allow_plain is Json because it has three states: true, false and null for not given. The
    // rows show false and null refused alike for plain http on loopback, while true is still not
    // enough for the http address outside this machine.
    struct Case {
        std::string server;
        std::string password;
        Json allow_plain;
        bool trust_test_authority;
        std::string reason;
    };
    const std::string unreachable =
        "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/dav/";
    // Lies directly in the served root, so that an address naming an existing file can be tried as
    // well as one naming nothing.
    std::ofstream(server->dav_root() / "a-file.txt") << "a file";
    const std::vector<Case> cases = {
        {server->http_url("/dav/"), "wrong", true, false, "wrong user name or password"},
        {server->http_url("/plain/"), DAV_PASSWORD, true, false,
         "the address is not a WebDAV folder"},
        {server->http_url("/dav/a-file.txt"), DAV_PASSWORD, true, false,
         "there is no folder at this address on the server"},
        {server->http_url("/dav/nowhere/"), DAV_PASSWORD, true, false,
         "there is no folder at this address on the server"},
        {unreachable, DAV_PASSWORD, true, false, "the server cannot be reached"},
        {server->http_url("/dav/"), DAV_PASSWORD, false, false,
         "sends the password unprotected; to sign in anyway, tick 'Allow a server without HTTPS'"},
        {server->http_url("/dav/"), DAV_PASSWORD, nullptr, false,
         "sends the password unprotected; to sign in anyway, tick 'Allow a server without HTTPS'"},
        {"http://8.8.8.8/dav/", DAV_PASSWORD, true, false, "use an https:// address"},
        {server->https_url("/dav/"), DAV_PASSWORD, nullptr, false,
         "the server's certificate is not trusted"},
        {server->https_url("/dav/"), "wrong", nullptr, true, "wrong user name or password"},
        {"", DAV_PASSWORD, true, false, "the server address is empty"},
        {server->http_url("/dav/"), "", true, false, "the password is empty"},
    };
    // All rows share one data folder and one keyring. The checks at the end of each row therefore
    // also guarantee that the next one starts without an account.
    for (const Case& c : cases) {
        Page page(keyring, dir.path(), c.trust_test_authority ? trusting() : DavOptions{});
        const Json result =
            page.call("sync_sign_in", {c.server, DAV_USER, c.password, c.allow_plain});
        // ASSERT, since the next line reads result["error"] and needs it to be there.
        ASSERT_TRUE(result.contains("error")) << c.server << " " << result.dump();
        EXPECT_NE(result["error"].get<std::string>().find(c.reason), std::string::npos)
            << c.server << ": " << result.dump();
        EXPECT_EQ(page.call("sync_account"), (Json{{"signed_in", false}})) << c.server;
        EXPECT_TRUE(keyring.entries.empty()) << c.server;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / ACCOUNT_FILE_NAME)) << c.server;
    }
}

// Sign-in is called with three arguments only: over https no permission for an unprotected
// password is needed. The trusting options make the certificate check succeed without turning it
// off.
TEST_F(SyncDav, SignsInOverTlsWithTheCertificateChecked) {
    Page page(keyring, dir.path(), trusting());
    const Json result =
        page.call("sync_sign_in", {server->https_url("/dav/"), DAV_USER, DAV_PASSWORD});
    EXPECT_EQ(result["server"], server->https_url("/dav/")) << result.dump();
    EXPECT_EQ(page.request("PUT", "tls.txt", nullptr, "over TLS")["status"], 201);
    EXPECT_EQ(body_of(page.request("GET", "tls.txt")), "over TLS");
}

TEST_F(SyncDav, ConditionalWritesAnswerWithTheServersStatus) {
    auto page = signed_in();
    // The answer is not checked, because the file may or may not be there from an earlier test. It
    // must be gone for the If-None-Match below, which lets a PUT through only where no file
    // exists.
    page->request("DELETE", "shelf.json");
    const Json created = page->request("PUT", "shelf.json", {{"If-None-Match", "*"}}, "[1]");
    EXPECT_EQ(created["status"], 201) << created.dump();
    EXPECT_EQ(page->request("PUT", "shelf.json", {{"If-None-Match", "*"}}, "[2]")["status"], 412);

    // httpd tags a file changed within the last second weakly, and a weak tag never matches
    // If-Match; the page meets the same on a busy server and then reads again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Json got = page->request("GET", "shelf.json");
    EXPECT_EQ(got["status"], 200);
    // Still the first text, so the PUT answered with 412 above changed nothing.
    EXPECT_EQ(body_of(got), "[1]");
    // Read with a default, so that a missing tag gives an empty string and stops at the ASSERT
    // instead of going out as an empty If-Match.
    const std::string etag = got["headers"].value("etag", "");
    ASSERT_FALSE(etag.empty()) << got.dump();

    // Entity tags carry their own quotes, so the header's value is "not-it" with the quotes
    // included.
    EXPECT_EQ(page->request("PUT", "shelf.json", {{"If-Match", "\"not-it\""}}, "[3]")["status"],
              412);
    EXPECT_EQ(page->request("GET", "shelf.json", {{"If-None-Match", etag}})["status"], 304);
    // 204 and not 201, since the PUT replaces a file that is there. The tag from the GET is still
    // current because neither the refused PUT nor the 304 changed the file.
    EXPECT_EQ(page->request("PUT", "shelf.json", {{"If-Match", etag}}, "[4]")["status"], 204);
    EXPECT_EQ(body_of(page->request("GET", "shelf.json")), "[4]");
}

TEST_F(SyncDav, BinaryBodiesGoBothWaysWhole) {
    auto page = signed_in();
    // 3 << 20 is 3145728 bytes. The fixed seed gives the same bytes on every run, and they take in
    // zero bytes and sequences that are not valid UTF-8, which a path treating the body as text
    // would damage.
    std::string book(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : book) c = static_cast<char>(random());
    page->call("sync_request", {"MKCOL", "books/"});
    const Json put =
        page->request("PUT", "books/big.epub", {{"Content-Type", "application/epub+zip"}}, book);
    // Either status is right: 201 when the book is new, 204 when one is there already.
    EXPECT_TRUE(put["status"] == 201 || put["status"] == 204) << put.dump();
    const Json got = page->request("GET", "books/big.epub");
    EXPECT_EQ(got["headers"]["content-length"], std::to_string(book.size()));
    // EXPECT_TRUE over == and not EXPECT_EQ, so that a mismatch does not print megabytes of binary
    // data.
    EXPECT_TRUE(body_of(got) == book);

    // An answer over the cap is a failure, not a cut body.
    DavOptions small;
    small.max_body = 1000;
    // Never signs in: it finds the account saved by the first page in the same folder and keyring.
    // Only its cap differs, 1000 bytes against a book of 3145728.
    Page capped(keyring, dir.path(), small);
    const Json refused = capped.request("GET", "books/big.epub");
    EXPECT_NE(refused.value("error", "").find("too large"), std::string::npos) << refused.dump();
}

// A body staged in parts of `part` bytes; the id of its upload.
std::string staged(Page& page, const std::string& body, std::size_t part) {
    // Null asks for a new upload. The answer to the first part names it, and each later part
    // passes that id back, so the parts have to go in order. The body must not be empty: with no
    // part sent, upload stays null and the conversion to a string at the end throws.
    Json upload = nullptr;
    for (std::size_t at = 0; at < body.size(); at += part) {
        const Json result = page.call(
            "sync_upload_part", {upload, base64_encode(std::string_view(body).substr(at, part))});
        // The answer counts the bytes staged so far, not those of this part. A body of 10 bytes in
        // parts of 4 gives 4, 8 and then 10, where min cuts 12 down to the real size.
        EXPECT_EQ(result.value("bytes", std::size_t{0}), std::min(body.size(), at + part))
            << result.dump();
        upload = result["upload"];
    }
    return upload.get<std::string>();
}

TEST_F(SyncDav, ALargeBookGoesUpInPartsAndComesDownInPiecesWhole) {
    auto page = signed_in();
    std::string book(40 << 20, '\0');
    std::mt19937_64 random(11);
    // Filled eight bytes at a time for speed. 40 << 20 divides by 8, so the loop leaves no byte at
    // the end unfilled.
    for (std::size_t i = 0; i + 8 <= book.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(book.data() + i, &word, 8);
    }
    page->request("MKCOL", "books/");
    // The PUT below carries If-None-Match: * and would get 412 if the book were there already.
    page->request("DELETE", "books/large.epub");
    // Parts as the page sends them: each well inside one bridge call.
    const std::string upload = staged(*page, book, 4 << 20);
    // An object with the upload's id takes the place of the Base64 body, so all 40 MiB, staged as
    // ten parts of 4 MiB, go to the server in a single PUT.
    const Json put =
        page->call("sync_request",
                   {"PUT", "books/large.epub", {{"If-None-Match", "*"}}, {{"upload", upload}}});
    EXPECT_EQ(put["status"], 201) << put.dump();
    // Compared with the file on the server's disk, so that an error in the upload cannot be hidden
    // by a matching one in the download below.
    EXPECT_TRUE(file_text(server->dav_root() / "Parchway" / "books" / "large.epub") == book);

    // Down again by ranges, each piece from the same version of the file.
    std::string got;
    std::string etag;
    constexpr std::size_t piece = 6 << 20;
    // Seven pieces: six of 6 MiB and one of 4 MiB. The last begins at 37748736 and asks up to
    // 44040191, past the end. The server shortens it, so the expected Content-Range ends at
    // 41943039, one less than the size.
    for (std::size_t at = 0; at < book.size(); at += piece) {
        const std::string last = std::to_string(at + piece - 1);
        const Json answer = page->request("GET", "books/large.epub",
                                          {{"Range", "bytes=" + std::to_string(at) + "-" + last}});
        // Stops at the first piece that is not partial. A 200 would carry the whole book, and
        // appending it would only produce confusing failures further down.
        ASSERT_EQ(answer["status"], 206) << answer["headers"].dump();
        const std::string range = answer["headers"].value("content-range", "");
        EXPECT_EQ(range, "bytes " + std::to_string(at) + "-" +
                             std::to_string(std::min(book.size(), at + piece) - 1) + "/" +
                             std::to_string(book.size()));
        // The same version throughout; its tag may turn from weak to strong as the second in
        // which it was written passes.
        std::string tag = answer["headers"].value("etag", "");
        // A weak tag is the strong one with W/ in front. With the prefix removed both forms
        // compare equal, so only a real change of the file fails the check.
        if (tag.starts_with("W/")) tag.erase(0, 2);
        if (etag.empty()) etag = tag;
        EXPECT_EQ(tag, etag);
        got += body_of(answer);
    }
    EXPECT_EQ(got.size(), book.size());
    EXPECT_TRUE(got == book);
}

// Ends of a range are inclusive. In the ten bytes of short.json "bytes=4-" gives bytes 4 to 9, six
// of them, and 10 is the first position beyond the end.
TEST_F(SyncDav, RangesAnswerAsThePageReadsThem) {
    auto page = signed_in();
    page->request("PUT", "short.json", nullptr, "0123456789");
    page->request("PUT", "empty.json", nullptr, "");
    struct Case {
        std::string path;
        std::string range;
        long status;
        std::string content_range;
        std::string body;
    };
    const std::vector<Case> cases = {
        // A file shorter than the piece asked for comes whole in the first.
        {"short.json", "bytes=0-4194303", 206, "bytes 0-9/10", "0123456789"},
        {"short.json", "bytes=4-", 206, "bytes 4-9/10", "456789"},
        // An empty file has no first byte to send: httpd answers with the whole (empty) file,
        // and a range beyond the end with 416, which the page answers by asking without one.
        {"empty.json", "bytes=0-4194303", 200, "", ""},
        {"short.json", "bytes=10-19", 416, "", ""},
    };
    for (const Case& c : cases) {
        const Json answer = page->request("GET", c.path, {{"Range", c.range}});
        EXPECT_EQ(answer["status"], c.status) << c.path << " " << c.range << ": " << answer.dump();
        EXPECT_EQ(answer["headers"].value("content-range", ""), c.content_range) << c.range;
        // The body that comes with a 416 is the server's own error text, not part of the file, so
        // it is not compared.
        if (c.status != 416) {
            EXPECT_EQ(body_of(answer), c.body) << c.range;
        }
    }
}

// Each row runs a few calls on a page of its own, limited to 1000 bytes and 200 milliseconds of
// idling, and compares only the last result's error. What has to succeed on the way is checked
// inside the steps.
TEST_F(SyncDav, StagedUploadsAreBoundedAndUsedOnce) {
    struct Case {
        std::string name;
        std::function<Json(Page&)> steps;  // the result of the last step
        std::string reason;
    };
    // A null upload starts a new one, an id adds to that one. The result comes back unchecked,
    // since several rows want it to be a refusal.
    const auto part = [](Page& page, Json upload, const std::string& bytes) {
        return page.call("sync_upload_part", {std::move(upload), base64_encode(bytes)});
    };
    const auto put = [](Page& page, Json body) {
        return page.call("sync_request", {"PUT", "staged.txt", nullptr, std::move(body)});
    };
    const std::vector<Case> cases = {
        {"more uploads at once than allowed",
         [&](Page& page) {
             for (std::size_t i = 0; i < Sync::MAX_UPLOADS; ++i)
                 EXPECT_TRUE(part(page, nullptr, "x").contains("upload"));
             return part(page, nullptr, "x");
         },
         "too many uploads at once"},
        {"all uploads together over the body limit",
         [&](Page& page) {
             // Each of the two uploads is within the limit of 1000 on its own; only the sum, 1200,
             // is over. The limit therefore covers all staged bytes of the page together.
             part(page, nullptr, std::string(600, 'a'));
             return part(page, nullptr, std::string(600, 'b'));
         },
         "would be larger than 1000 bytes"},
        {"an upload that went over the limit is dropped",
         [&](Page& page) {
             const Json first = part(page, nullptr, std::string(900, 'a'));
             // 900 and 200 make 1100, so this part is refused. The PUT then shows that the 900
             // bytes staged earlier are gone too, and no shortened file can be sent from them.
             part(page, first["upload"], std::string(200, 'a'));
             return put(page, {{"upload", first["upload"]}});
         },
         "no such upload"},
        {"an unknown upload id", [&](Page& page) { return part(page, "upload-77", "x"); },
         "no such upload"},
        {"a request naming an unknown upload",
         [&](Page& page) {
             return put(page, {{"upload", "upload-77"}});
         },
         "no such upload"},
        {"an upload used once already",
         [&](Page& page) {
             const Json upload = part(page, nullptr, "once")["upload"];
             // 201 holds because staged.txt is deleted before each row's steps. The second PUT
             // names the same id and fails, since the first one used it up.
             EXPECT_EQ(put(page, {{"upload", upload}})["status"], 201);
             return put(page, {{"upload", upload}});
         },
         "no such upload"},
        {"sign-out drops what was staged",
         [&](Page& page) {
             const Json upload = part(page, nullptr, "kept?")["upload"];
             page.call("sync_sign_out");
             // Signs in again on the same page, so that the PUT fails for the missing upload and
             // not for a missing account.
             page.call("sync_sign_in", {server->http_url("/dav/"), DAV_USER, DAV_PASSWORD, true});
             return put(page, {{"upload", upload}});
         },
         "no such upload"},
        {"an abandoned upload is dropped and frees its place",
         [&](Page& page) {
             const Json upload = part(page, nullptr, "left")["upload"];
             // Starts at 1 because the upload above already holds one place. With all places
             // taken, the new upload after the pause can succeed only if an idle one was dropped.
             // The pause of 300 milliseconds is longer than the 200 allowed.
             for (std::size_t i = 1; i < Sync::MAX_UPLOADS; ++i) part(page, nullptr, "x");
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             EXPECT_TRUE(part(page, nullptr, "new").contains("upload"));
             return put(page, {{"upload", upload}});
         },
         "no such upload"},
        {"a staged body for another method than PUT",
         [&](Page& page) {
             const Json upload = part(page, nullptr, "x")["upload"];
             return page.call("sync_request", {"GET", "staged.txt", nullptr, {{"upload", upload}}});
         },
         "only a PUT"},
        {"a part that is not Base64",
         [&](Page& page) {
             return page.call("sync_upload_part", {nullptr, "*"});
         },
         "the part:"},
        {"an empty part", [&](Page& page) { return part(page, nullptr, ""); }, "the part is empty"},
        {"no account",
         [&](Page& page) {
             // Signs out first because the loop hands every row a page that is signed in.
             page.call("sync_sign_out");
             return part(page, nullptr, "x");
         },
         "not signed in"},
        {"a Range on another method than GET",
         [&](Page& page) {
             return page.request("PUT", "staged.txt", {{"Range", "bytes=0-1"}}, "x");
         },
         "only for GET"},
        {"a Range of several pieces",
         [&](Page& page) {
             return page.request("GET", "staged.txt", {{"Range", "bytes=0-1,4-5"}});
         },
         "Range is one"},
        {"a Range from the end",
         [&](Page& page) {
             return page.request("GET", "staged.txt", {{"Range", "bytes=-5"}});
         },
         "Range is one"},
        {"a Range ending before it begins",
         [&](Page& page) {
             return page.request("GET", "staged.txt", {{"Range", "bytes=9-2"}});
         },
         "Range is one"},
    };
    for (const Case& c : cases) {
        DavOptions options;
        options.max_body = 1000;
        options.upload_idle_limit = std::chrono::milliseconds(200);
        // A new page for each row, so uploads staged by one row do not count against the limits of
        // the next.
        auto page = signed_in(options);
        page->request("DELETE", "staged.txt");
        const Json result = c.steps(*page);
        EXPECT_NE(result.value("error", "").find(c.reason), std::string::npos)
            << c.name << ": " << result.dump();
    }
}

TEST_F(SyncDav, AFileWrittenThisSecondHasAWeakTagThatNeverMatches) {
    auto page = signed_in();
    page->request("PUT", "weak.json", nullptr, "[1]");
    // Read straight after the write, as a second computer does that syncs at the same moment.
    const std::string weak = page->request("GET", "weak.json")["headers"].value("etag", "");
    // Depends on the GET reaching httpd within about a second of the PUT. Put nothing slow between
    // the two, or the tag is already strong.
    ASSERT_TRUE(weak.starts_with("W/")) << weak;
    // Refused although nobody else wrote the file: If-Match compares strongly, and under that
    // comparison a weak tag does not match even itself.
    EXPECT_EQ(page->request("PUT", "weak.json", {{"If-Match", weak}}, "[2]")["status"], 412);
    // The same file a second later has a strong tag again, and a write naming it succeeds: the
    // page's way out of the refusal above.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string strong = page->request("GET", "weak.json")["headers"].value("etag", "");
    EXPECT_FALSE(strong.starts_with("W/")) << strong;
    EXPECT_EQ(page->request("PUT", "weak.json", {{"If-Match", strong}}, "[3]")["status"], 204);
    EXPECT_EQ(body_of(page->request("GET", "weak.json")), "[3]");
}

TEST_F(SyncDav, MovesAndListsInsideTheFolder) {
    auto page = signed_in();
    // Leaves no shelf from an earlier test, or MKCOL would be refused for a folder that exists and
    // both 201s below would fail.
    page->request("DELETE", "shelf/");
    EXPECT_EQ(page->request("MKCOL", "shelf/")["status"], 201);
    EXPECT_EQ(page->request("PUT", "shelf/a.json", nullptr, "a")["status"], 201);
    // The page gives Destination as a path relative to its folder, like the request's own path.
    // Overwrite: F makes the server refuse the move if the target is there already.
    const Json moved = page->request("MOVE", "shelf/a.json",
                                     {{"Destination", "shelf/b.json"}, {"Overwrite", "F"}});
    EXPECT_EQ(moved["status"], 201) << moved.dump();
    EXPECT_EQ(page->request("GET", "shelf/a.json")["status"], 404);
    EXPECT_EQ(body_of(page->request("GET", "shelf/b.json")), "a");
    EXPECT_TRUE(std::filesystem::exists(server->dav_root() / "Parchway" / "shelf" / "b.json"));

    // Counts the entries of a multistatus by their opening tags. The closing ones begin with "</"
    // and so do not match. The D: prefix is the one httpd writes, so this count is for this server
    // only.
    const auto responses = [](const Json& result) {
        const std::string body = body_of(result);
        std::size_t n = 0;
        for (auto at = body.find("<D:response"); at != std::string::npos;
             at = body.find("<D:response", at + 1))
            ++n;
        return n;
    };
    const Json listed = page->request("PROPFIND", "shelf/", {{"Depth", "1"}});
    EXPECT_EQ(listed["status"], 207);
    // The folder itself and b.json. A third entry would mean that a.json was still there after the
    // move.
    EXPECT_EQ(responses(listed), 2u) << body_of(listed);
    // Without a depth the folder alone, never the whole tree.
    EXPECT_EQ(responses(page->request("PROPFIND", "shelf/")), 1u);
}

TEST_F(SyncDav, RefusesWhatWouldLeaveTheFolder) {
    auto page = signed_in();
    // Lies one level above the Parchway folder, where the signed-in user may read it on the
    // server. A refusal in the rows below therefore has to come from the host's own rules.
    std::ofstream(server->dav_root() / "outside.txt") << "not the page's";
    struct Case {
        std::string method;
        std::string path;
        Json headers;
        std::string reason;
    };
    // The same escape is tried in several spellings, plain, percent-encoded, with a semicolon and
    // as a full address, both as the request's path and as a Destination. The other rows cover
    // methods and headers the page may not use, or may use only in one form.
    const std::vector<Case> cases = {
        {"GET", "../outside.txt", nullptr, "\"..\""},
        {"GET", "%2e%2e/outside.txt", nullptr, "\"..\""},
        {"GET", "//127.0.0.1/dav/outside.txt", nullptr, "another address"},
        {"GET", server->http_url("/dav/outside.txt"), nullptr, "another address"},
        {"GET", "..;/outside.txt", nullptr, "\";\""},
        {"MOVE", "kept.txt", {{"Destination", "..;/outside.txt"}}, "\";\""},
        {"MOVE", "kept.txt", {{"Destination", "../outside.txt"}}, "\"..\""},
        {"MOVE", "kept.txt", {{"Destination", server->http_url("/dav/x")}}, "another address"},
        {"MOVE", "kept.txt", nullptr, "needs a Destination"},
        {"GET", "kept.txt", {{"Authorization", "Basic eDp5"}}, "not one the page may send"},
        {"GET", "kept.txt", {{"If-Match", "\"a\"\r\nX-Evil: 1"}}, "control characters"},
        {"PROPFIND", "", {{"Depth", "infinity"}}, "Depth is 0 or 1"},
        {"POST", "kept.txt", nullptr, "not one the host makes"},
        {"GET", "away", nullptr, "outside the Parchway folder"},
        {"GET", "kept.txt", {{"Timeout", "Second-60"}}, "only for LOCK"},
        {"LOCK", "kept.txt", {{"Timeout", "Second-60\r\nX: 1"}}, "control characters"},
        {"LOCK", "kept.txt", {{"Timeout", "Forever"}}, "Timeout is"},
        {"UNLOCK", "kept.txt", nullptr, "needs a Lock-Token"},
        {"UNLOCK", "kept.txt", {{"Lock-Token", "<a> <b>"}}, "Lock-Token is one"},
        {"GET", "kept.txt", {{"Lock-Token", "<a>"}}, "only for UNLOCK"},
        {"PUT", "kept.txt", {{"If", "(<a>) (<b>)"}}, "If names one lock token"},
        {"GET", "kept.txt", {{"If", "(<a>)"}}, "If names one lock token"},
        {"GET", "out", nullptr, "outside the Parchway folder"},
    };
    for (const Case& c : cases) {
        const Json result = page->request(c.method, c.path, c.headers);
        EXPECT_NE(result.value("error", "").find(c.reason), std::string::npos)
            << c.method << " " << c.path << ": " << result.dump();
    }
    EXPECT_EQ(file_text(server->dav_root() / "outside.txt"), "not the page's");

    // A redirect that stays inside is followed.
    page->request("PUT", "target", nullptr, "here");
    const Json followed = page->request("GET", "inside");
    EXPECT_EQ(followed["status"], 200) << followed.dump();
    EXPECT_EQ(body_of(followed), "here");
}

// The requests a sync makes, against every server readers have: one server of each kind for all
// of its tests, started when the first needs it.
class EveryDavServer : public ::testing::TestWithParam<testing::DavServerKind> {
protected:
    // Stops the servers by destroying them. They are kept in a static map across the tests, so
    // without this they would run until the program's static objects are destroyed.
    static void TearDownTestSuite() { servers.clear(); }
    void SetUp() override {
        const auto& kind = GetParam();
        // Comes before the map is touched, so a kind that is not installed is skipped without
        // being started or leaving an entry.
        if (const std::string missing = kind.missing(); !missing.empty()) GTEST_SKIP() << missing;
        // The first use of a kind creates an empty pointer here, which the next line fills; later
        // tests find it filled. The name is the key, so two kinds must not share one.
        auto& running = servers[kind.name];
        if (!running) running = kind.start();
        server = running.get();
    }
    std::unique_ptr<Page> signed_in() {
        auto page = std::make_unique<Page>(keyring, dir.path());
        const Json result =
            page->call("sync_sign_in", {server->url("/dav/"), DAV_USER, DAV_PASSWORD, true});
        EXPECT_FALSE(result.contains("error")) << result.dump() << server->log();
        return page;
    }
    // A failed exchange has "error" and no status and gives 0, which matches none of the expected
    // codes. The default is 0L so that the value is read as a long.
    static long status_of(const Json& result) { return result.value("status", 0L); }

    static inline std::map<std::string, std::unique_ptr<testing::DavServer>> servers;
    testing::DavServer* server = nullptr;
    KeyringEntries keyring;
    TempDir dir{"parchway-sync"};
};

TEST_P(EveryDavServer, FoldersFilesPiecesAndPropertiesAsTheSyncUsesThem) {
    // Removed on the disk while the server may be running, so that sign-in makes the folder anew
    // and the first MKCOL can be held to 201.
    std::filesystem::remove_all(server->dav_root() / "Parchway");
    auto page = signed_in();
    EXPECT_TRUE(std::filesystem::is_directory(server->dav_root() / "Parchway"));
    // A folder is named with its trailing slash; making one that is there already is no
    // failure (405 from most, 201 again from rclone).
    EXPECT_EQ(status_of(page->request("MKCOL", "books/")), 201);
    // Parent before child: MKCOL makes one level only and is refused when the folder above is
    // missing.
    EXPECT_EQ(status_of(page->request("MKCOL", "books/b1/")), 201);
    const long again = status_of(page->request("MKCOL", "books/b1/"));
    EXPECT_TRUE(again == 405 || again == 201) << again;

    std::string book(3 << 20, '\0');
    std::mt19937 random(3);
    for (char& c : book) c = static_cast<char>(random());
    const Json put = page->request("PUT", "books/b1/original.epub",
                                   {{"Content-Type", "application/epub+zip"}}, book);
    EXPECT_TRUE(status_of(put) == 201 || status_of(put) == 204) << put.dump();
    EXPECT_TRUE(file_text(server->dav_root() / "Parchway" / "books" / "b1" / "original.epub") ==
                book);
    const Json whole = page->request("GET", "books/b1/original.epub");
    EXPECT_EQ(status_of(whole), 200);
    EXPECT_TRUE(body_of(whole) == book);
    // Checks that the kind's description agrees with the server in both directions: a tag must be
    // there where one is promised and absent where none is.
    EXPECT_EQ(whole["headers"].contains("etag"), GetParam().tags_answers) << whole["headers"];

    // Both ends count, so this asks for 1000 bytes, the same stretch that substr(1000, 1000) cuts
    // from the book.
    const Json piece =
        page->request("GET", "books/b1/original.epub", {{"Range", "bytes=1000-1999"}});
    EXPECT_EQ(status_of(piece), 206) << piece["headers"];
    EXPECT_EQ(piece["headers"].value("content-range", ""),
              "bytes 1000-1999/" + std::to_string(book.size()));
    EXPECT_TRUE(body_of(piece) == book.substr(1000, 1000));

    // Where a GET carries no tag, a PROPFIND still says how long the file is and when it was
    // last written.
    const Json props = page->request("PROPFIND", "books/b1/original.epub");
    EXPECT_EQ(status_of(props), 207);
    const std::string xml = body_of(props);
    // Searches without a namespace prefix, because servers choose their own.
    // "getcontentlength>3145728<" is found whichever prefix stands before it.
    EXPECT_NE(xml.find("getcontentlength>" + std::to_string(book.size()) + "<"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("getlastmodified"), std::string::npos) << xml;
    const Json listed = page->request("PROPFIND", "books/b1/", {{"Depth", "1"}});
    EXPECT_EQ(status_of(listed), 207);
    EXPECT_NE(body_of(listed).find("original.epub"), std::string::npos);

    const long removed = status_of(page->request("DELETE", "books/b1/"));
    EXPECT_TRUE(removed == 204 || removed == 200) << removed;
    EXPECT_FALSE(std::filesystem::exists(server->dav_root() / "Parchway" / "books" / "b1"));
}

// What the page's probe at the first sync finds: whether a write whose condition fails is
// refused.
TEST_P(EveryDavServer, ConditionalWritesAreRefusedOnlyWhereTheServerKeepsToThem) {
    auto page = signed_in();
    page->request("DELETE", "probe.txt");
    EXPECT_EQ(status_of(page->request("PUT", "probe.txt", {{"If-None-Match", "*"}}, "1")), 201);
    // Neither answer is judged here, only collected, because what is right depends on the kind of
    // server. Both conditions are false: the file exists, and it has no such tag.
    const long again = status_of(page->request("PUT", "probe.txt", {{"If-None-Match", "*"}}, "2"));
    const long other =
        status_of(page->request("PUT", "probe.txt", {{"If-Match", "\"no-such-version\""}}, "3"));
    if (GetParam().keeps_conditions) {
        EXPECT_EQ(again, 412);
        EXPECT_EQ(other, 412);
        EXPECT_EQ(body_of(page->request("GET", "probe.txt")), "1");
    } else {
        EXPECT_TRUE(again >= 200 && again < 300) << again;
        EXPECT_TRUE(other >= 200 && other < 300) << other;
        // A server that ignores conditions let both writes through, so the last one stands. Where
        // conditions are kept, the text is still that of the first PUT, "1".
        EXPECT_EQ(body_of(page->request("GET", "probe.txt")), "3");
    }
}

// The lock the index is written under where conditions mean nothing: a second computer's LOCK
// is refused until the first gives it back.
TEST_P(EveryDavServer, ALockShutsOutASecondUntilItIsGivenBack) {
    auto one = signed_in();
    // A data folder of its own makes the second page another computer. Both sign in as the same
    // user, so the server can tell the holder of the lock only by its token, not by the account.
    TempDir other_dir{"parchway-sync-other"};
    Page two(keyring, other_dir.path());
    ASSERT_FALSE(two.call("sync_sign_in", {server->url("/dav/"), DAV_USER, DAV_PASSWORD, true})
                     .contains("error"));
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:lockinfo xmlns:d=\"DAV:\">"
        "<d:lockscope><d:exclusive/></d:lockscope><d:locktype><d:write/></d:locktype>"
        "<d:owner>parchway-test</d:owner></d:lockinfo>";
    const Json headers{{"Timeout", "Second-60"},
                       {"Content-Type", "application/xml; charset=utf-8"}};
    const Json locked = one->request("LOCK", "library.lock", headers, body);
    // The file library.lock need not exist before it is locked: 201 means that the LOCK made it,
    // 200 that it was there.
    ASSERT_TRUE(status_of(locked) == 200 || status_of(locked) == 201) << locked.dump();
    const std::string token = locked["headers"].value("lock-token", "");
    ASSERT_FALSE(token.empty()) << locked.dump();
    EXPECT_EQ(status_of(two.request("LOCK", "library.lock", headers, body)), 423);
    // The token goes back exactly as the LOCK answer gave it, angle brackets included, which is
    // the form the Lock-Token header takes.
    const long unlocked =
        status_of(one->request("UNLOCK", "library.lock", {{"Lock-Token", token}}));
    EXPECT_TRUE(unlocked == 204 || unlocked == 200) << unlocked;
    const Json next = two.request("LOCK", "library.lock", headers, body);
    ASSERT_TRUE(status_of(next) == 200 || status_of(next) == 201) << next.dump();
    // Gives the second lock back as well. The server runs on for the other tests, and the lock
    // could otherwise stay for the 60 seconds asked for.
    two.request("UNLOCK", "library.lock",
                {{"Lock-Token", next["headers"].value("lock-token", "")}});
}

INSTANTIATE_TEST_SUITE_P(Servers, EveryDavServer, ::testing::ValuesIn(testing::dav_server_kinds()),
                         testing::DavServerName{});

TEST_F(SyncDav, WithoutAKeyringTheNextRunAsksOnlyForThePassword) {
    // Has to be set before the first sign-in. Saving the password then fails, but sign-in still
    // succeeds and says so with "remembered": false.
    keyring.reachable = false;
    {
        Page page(keyring, dir.path());
        const Json result =
            page.call("sync_sign_in", {server->http_url("/dav/"), DAV_USER, DAV_PASSWORD, true});
        EXPECT_EQ(result["remembered"], false) << result.dump();
        EXPECT_EQ(page.call("sync_account")["remembered"], false);
        EXPECT_EQ(page.request("PUT", "memory.txt", nullptr, "m")["status"], 201);
    }
    // The account file is there from the first page, but the password was only in that page's
    // memory and went with it. So server and user are known here while a request is refused.
    Page next_run(keyring, dir.path());
    const Json account = next_run.call("sync_account");
    EXPECT_EQ(account["server"], server->http_url("/dav/")) << account.dump();
    EXPECT_EQ(account["user"], DAV_USER);
    const Json refused = next_run.request("GET", "memory.txt", nullptr, "");
    EXPECT_NE(refused.value("error", std::string()).find("sign in again"), std::string::npos)
        << refused.dump();
    // The password given again is enough; the keyring still cannot keep it.
    const Json again =
        next_run.call("sync_sign_in", {server->http_url("/dav/"), DAV_USER, DAV_PASSWORD, true});
    EXPECT_EQ(again["remembered"], false) << again.dump();
    EXPECT_EQ(next_run.request("GET", "memory.txt", nullptr, "")["status"], 200);
}

// The resourcetype in this answer is empty; a folder would have a collection element inside it.
// Sign-in must go by that and not by the 207, which a file gets as well.
TEST(SyncTransport, AFilesPropertiesAreNoFolder) {
    // Servers that take "file.txt/" for "file.txt" answer the check with the file's properties.
    const std::string body =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
        "<d:href>/dav/notes.txt</d:href><d:propstat><d:prop><d:resourcetype/></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
    testing::CannedServer canned("HTTP/1.1 207 Multi-Status\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    KeyringEntries keyring;
    TempDir dir{"parchway-sync"};
    Page page(keyring, dir.path());
    const Json result = page.call("sync_sign_in", {canned.url("/dav/notes.txt"), "u", "p", true});
    EXPECT_EQ(result, (Json{{"error", "the address is a file, not a WebDAV folder"}}));
    EXPECT_TRUE(keyring.entries.empty());
}

TEST(SyncTransport, ACutBodyIsAFailure) {
    // Announces 1000 bytes and sends 15. The 200 has already arrived by then, so only the missing
    // rest tells this from a good answer.
    testing::CannedServer canned(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: \"x\"\r\n\r\nonly part of it");
    // Goes below the bridge to dav_exchange, because the step that failed is in the exception
    // itself and the page gets only the text made from it.
    DavAccount account{sync_folder(server_address(canned.url("/dav/"))), "u", "p"};
    DavOptions options;
    options.proxy = "";
    try {
        dav_exchange(account, {"GET", canned.url("/dav/Parchway/a"), {}, {}}, options);
        FAIL() << "a cut body was taken";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.step, HttpStep::transfer) << e.what();
        // What the page shows: a cut answer, not a server that could not be reached.
        EXPECT_EQ(
            transport_reason(e).rfind("the connection broke off before the answer was whole (", 0),
            0U)
            << transport_reason(e);
    }
    ASSERT_FALSE(canned.requests().empty());
    // The credentials go out with the first request, without waiting for the server to ask for
    // them with a 401.
    EXPECT_NE(canned.requests()[0].find("Authorization: Basic dTpw"), std::string::npos);
}

}  // namespace
}  // namespace parchway
