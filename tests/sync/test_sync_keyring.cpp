// The keyring on Linux: GNOME Keyring's Secret Service in a private D-Bus session (run by
// with_keyring.sh), and no session at all, where the account lasts this run only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/bridge_sync.hpp"
#include "sync/account_file.hpp"
#include "sync/sync.hpp"
#include "tests/sync/sync_page.hpp"
#include "tests/sync/apache_dav.hpp"

namespace parchway {
namespace {

using testing::ApacheDav;
using testing::DAV_PASSWORD;
using testing::DAV_USER;
using testing::TempDir;

struct Page : testing::SyncPage {
    explicit Page(const std::filesystem::path& dir) : SyncPage(dir, secret_service_keyring()) {}
};

// An entry is found by server and user together, and storing under the same pair replaces the old
// password.
TEST(SecretService, StoresLooksUpReplacesAndForgets) {
    const auto keyring = secret_service_keyring();
    const std::string server = "https://cloud.example/dav/";
    // Clears what an earlier run may have left, and shows that forgetting an entry that isn't
    // there does not throw.
    keyring->forget(server, "al");
    EXPECT_EQ(keyring->lookup(server, "al"), std::nullopt);
    keyring->store(server, "al", "first");
    keyring->store(server, "bo", "bo's");
    // This entry shares only the user with the one forgotten below, and bo's shares only the
    // server, so a `forget` that matched on half the key would fail the last two checks.
    keyring->store("https://other.example/", "al", "elsewhere");
    EXPECT_EQ(keyring->lookup(server, "al"), "first");
    keyring->store(server, "al", "second");
    EXPECT_EQ(keyring->lookup(server, "al"), "second");
    keyring->forget(server, "al");
    EXPECT_EQ(keyring->lookup(server, "al"), std::nullopt);
    EXPECT_EQ(keyring->lookup(server, "bo"), "bo's");
    EXPECT_EQ(keyring->lookup("https://other.example/", "al"), "elsewhere");
}

TEST(SecretService, TheNextRunFindsThePasswordAndSignOutForgetsIt) {
    if (!testing::apache_available()) GTEST_SKIP() << "Apache httpd is not installed";
    ApacheDav server;
    TempDir dir("parchway-sync");
    const std::string address = server.http_url("/dav/");
    {
        // The braces end this Page before the next one starts, so no password held in memory can
        // carry over.
        Page page(dir.path());
        const Json result =
            page.table.at("sync_sign_in")(Json{address, DAV_USER, DAV_PASSWORD, true});
        EXPECT_EQ(result.value("remembered", true), true) << result.dump();
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ACCOUNT_FILE_NAME));
    }
    // A new keyring object reads the password back, so it must have reached the service itself.
    EXPECT_EQ(secret_service_keyring()->lookup(address, DAV_USER), DAV_PASSWORD);
    {
        Page page(dir.path());
        // This Page was never given a password, so 207, WebDAV's multi-status answer, means the
        // kept account was enough. The empty path asks for the sync folder itself, and Depth 0
        // leaves out its contents.
        const Json listed = page.table.at("sync_request")(Json{"PROPFIND", "", {{"Depth", "0"}}});
        EXPECT_EQ(listed["status"], 207) << listed.dump();
        EXPECT_EQ(page.table.at("sync_sign_out")(Json::array()), (Json{{"signed_in", false}}));
    }
    EXPECT_EQ(secret_service_keyring()->lookup(address, DAV_USER), std::nullopt);
}

TEST(NoKeyring, TheKeyringRefusesQuickly) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(secret_service_keyring()->store("https://h/", "al", "pw"), KeyringUnavailable);
    EXPECT_THROW(secret_service_keyring()->lookup("https://h/", "al"), KeyringUnavailable);
    // The limit covers both refused calls together, so neither may sit waiting long for a session
    // bus.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(NoKeyring, TheNextRunKnowsTheAccountAndAsksOnlyForThePassword) {
    if (!testing::apache_available()) GTEST_SKIP() << "Apache httpd is not installed";
    ApacheDav server;
    TempDir dir("parchway-sync");
    {
        Page page(dir.path());
        const Json result = page.table.at("sync_sign_in")(
            Json{server.http_url("/dav/"), DAV_USER, DAV_PASSWORD, true});
        // Sign-in still succeeds when the password can't be kept; the page is told so, although it
        // asked for it to be remembered.
        EXPECT_EQ(result["remembered"], false) << result.dump();
        const Json listed = page.table.at("sync_request")(Json{"PROPFIND", ""});
        EXPECT_EQ(listed["status"], 207) << listed.dump();
    }
    Page next_run(dir.path());
    const Json account = next_run.table.at("sync_account")(Json::array());
    EXPECT_EQ(account.value("user", std::string()), DAV_USER) << account.dump();
    // Knowing the account is not enough to send a request: without the password the answer is an
    // error asking for a new sign-in.
    const Json refused = next_run.table.at("sync_request")(Json{"PROPFIND", ""});
    EXPECT_NE(refused.value("error", std::string()).find("sign in again"), std::string::npos)
        << refused.dump();
}

}  // namespace
}  // namespace parchway
