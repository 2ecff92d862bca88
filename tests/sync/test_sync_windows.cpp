// The account on Windows, under Wine or on Windows itself: the password in the user's
// credential store, the WebDAV requests through WinHTTP to a scripted server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/bridge_sync.hpp"
#include "base/base64.hpp"
#include "sync/account_file.hpp"
#include "sync/sync.hpp"
#include "tests/sync/sync_page.hpp"
#include "tests/net/winsock_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

using ::testing::HasSubstr;
using testing::http_answer;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WinsockServer;

// Names no other run or program uses, so that entries left by a crashed run do not matter.
const std::string SERVER = "https://cloud.example/parchway-test/";

TEST(CredentialStore, StoresLooksUpReplacesAndForgetsEachAccountApart) {
    const auto keyring = windows_credential_keyring();
    struct Account {
        std::string server;
        std::string user;
        std::string password;
    };
    // Beside one another: names that would meet if the user's '@' were not told apart from
    // the one before the server, and a name and password beyond ASCII.
    const Account accounts[] = {
        {SERVER, "al", "first"},
        {SERVER, "bo", "bo's"},
        {"https://other.example/", "al", "elsewhere"},
        {SERVER, "al@https://cloud.example", "at-sign"},
        {SERVER, "J\xC3\xBCrgen \xE5\xB1\xB1\xE7\x94\xB0",
         "p\xC3\xA4ss \xF0\x9F\x94\x91 w\xC3\xB6rd"},
    };
    for (const Account& a : accounts) keyring->forget(a.server, a.user);
    for (const Account& a : accounts) EXPECT_EQ(keyring->lookup(a.server, a.user), std::nullopt);
    for (const Account& a : accounts) keyring->store(a.server, a.user, a.password);
    for (const Account& a : accounts)
        EXPECT_EQ(keyring->lookup(a.server, a.user), a.password) << a.user;

    keyring->store(SERVER, "al", "second");
    EXPECT_EQ(keyring->lookup(SERVER, "al"), "second");
    keyring->forget(SERVER, "al");
    EXPECT_EQ(keyring->lookup(SERVER, "al"), std::nullopt);
    // Forgetting what is not there is no failure.
    EXPECT_NO_THROW(keyring->forget(SERVER, "al"));
    EXPECT_NO_THROW(keyring->forget("https://never.example/", "nobody"));
    for (const Account& a : accounts) {
        if (a.server == SERVER && a.user == "al") continue;
        EXPECT_EQ(keyring->lookup(a.server, a.user), a.password) << a.user;
        keyring->forget(a.server, a.user);
    }
}

// The account takes passwords of up to 1024 bytes; the store keeps 1280 UTF-16 units.
TEST(CredentialStore, KeepsTheLongestPasswordAndRefusesALongerOneWithItsReason) {
    const auto keyring = windows_credential_keyring();
    const std::string longest(1280, 'x');
    keyring->store(SERVER, "long", longest);
    EXPECT_EQ(keyring->lookup(SERVER, "long"), longest);
    try {
        keyring->store(SERVER, "long", longest + "y");
        FAIL() << "a password of 1281 characters was kept";
    } catch (const KeyringUnavailable& e) {
        EXPECT_THAT(e.what(), HasSubstr("longer than 1280 characters"));
    }
    EXPECT_EQ(keyring->lookup(SERVER, "long"), longest);
    keyring->forget(SERVER, "long");
}

// A WebDAV server in a few canned answers: the address and its "Parchway" folder are folders,
// and an upload meets a newer copy.
struct ScriptedDav {
    ScriptedDav() {
        const std::string folder =
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
            "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
            "</d:propstat></d:response></d:multistatus>";
        server.route("/dav/", http_answer("207 Multi-Status", folder));
        server.route("/dav/Parchway/", http_answer("207 Multi-Status", folder));
        server.route("/dav/Parchway/shelf.json",
                     http_answer("412 Precondition Failed", "newer", "ETag: \"v2\"\r\n"));
    }
    std::string address() const { return server.url("/dav/"); }
    WinsockServer server;
};

struct Page : testing::SyncPage {
    explicit Page(const std::filesystem::path& dir) : SyncPage(dir, windows_credential_keyring()) {}
};

TEST(SyncOnWindows, SignsInKeepsThePasswordInTheStoreAndMakesTheNextRunsRequests) {
    ScriptedDav dav;
    TempDir dir("parchway-sync");
    const std::string user = "reader";
    const std::string password = "s\xC3\xA9same";
    windows_credential_keyring()->forget(dav.address(), user);
    {
        Page page(dir.path());
        const Json signed_in =
            page.table.at("sync_sign_in")(Json{dav.address(), user, password, true});
        EXPECT_EQ(signed_in.value("server", ""), dav.address()) << signed_in.dump();
        EXPECT_FALSE(signed_in.contains("remembered")) << signed_in.dump();
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ACCOUNT_FILE_NAME));
    }
    EXPECT_EQ(windows_credential_keyring()->lookup(dav.address(), user), password);
    ASSERT_EQ(dav.server.requests().size(), 2u);
    for (const std::string& head : dav.server.requests()) {
        EXPECT_THAT(head, StartsWith("PROPFIND /dav/"));
        EXPECT_THAT(head, HasSubstr("\r\nDepth: 0\r\n"));
        EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Basic " +
                                    base64_encode(user + ":" + password) + "\r\n"));
        EXPECT_THAT(head, Not(HasSubstr("Expect")));
    }
    EXPECT_THAT(dav.server.bodies().front(), HasSubstr("resourcetype"));

    // The next run has the account file and the store only.
    {
        Page page(dir.path());
        const Json answer = page.table.at("sync_request")(
            Json{"PUT",
                 "shelf.json",
                 {{"If-Match", "\"v1\""}, {"Content-Type", "application/json"}},
                 base64_encode("{\"books\":[]}")});
        EXPECT_EQ(answer.value("status", 0), 412) << answer.dump();
        EXPECT_EQ(answer["headers"].value("etag", ""), "\"v2\"") << answer.dump();
        EXPECT_EQ(answer.value("body", ""), base64_encode("newer"));
        const std::string head = dav.server.requests().back();
        EXPECT_THAT(head, StartsWith("PUT /dav/Parchway/shelf.json HTTP/1.1\r\n"));
        EXPECT_THAT(head, HasSubstr("\r\nIf-Match: \"v1\"\r\n"));
        EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Basic "));
        EXPECT_EQ(dav.server.bodies().back(), "{\"books\":[]}");

        EXPECT_EQ(page.table.at("sync_sign_out")(Json::array()), (Json{{"signed_in", false}}));
    }
    EXPECT_EQ(windows_credential_keyring()->lookup(dav.address(), user), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ACCOUNT_FILE_NAME));
}

}  // namespace
}  // namespace parchway
