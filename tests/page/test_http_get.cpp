/*
 * Tests the page download at two levels against loopback servers started inside the test. The
 * first cases call http_get directly and match the text of the exception it throws. The later ones
 * put http_fetch into a PageSupply, run newest_page, and look at three results together: the path
 * returned, the text written to the output stream, and what lies in the cache folder. In those,
 * the served page carries a later stamp than any page already on disk, so when an older page is
 * chosen the download was refused or failed, not merely judged out of date.
 */
#include "page/http_get.hpp"

#include <chrono>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page/newest_page.hpp"
#include "page/signature_check.hpp"
#include "page_files.hpp"
#include "page_keys.hpp"
#include "publish_server.hpp"
#include "tests/fakes/loopback_tls.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using fakes::page_route;
using fakes::PublishRoute;
using fakes::PublishServer;
using fakes::redirect_route;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::page_stamped;
using testing::read_file;
using testing::stamp_no;
using testing::TempDir;
using testing::TestKey;
using testing::write_file;

using Clock = std::chrono::steady_clock;

// Turns a thrown failure into its text, so a test can match on the message. When http_get returns
// normally the marker "(no failure)" comes back, which contains none of the expected fragments, so
// an unexpected success fails the match and shows up readably in the output.
std::string failure_of(const std::string& url, const HttpOptions& options = {}) {
    try {
        http_get(url, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(HttpGet, FailuresCarryAReadableReason) {
    PublishServer server;
    // The route points at itself, so following it can never reach a page; http_get has to give up
    // by its own rule and say so.
    server.route("/loop", redirect_route(302, "/loop"));
    // The lambda is called on the spot: it starts from an ordinary page answer and changes only
    // the status, so the 500 comes with a normal body.
    server.route("/broken", [] {
        PublishRoute r = page_route("oops");
        r.status = 500;
        return r;
    }());
    // The port is picked before the cases run and must stay unused until its case is reached.
    const std::string closed = "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/page";

    struct Case {
        std::string url;
        std::string reason_part;
    };
    // "/missing" is never routed, which is what produces the 404. "onnect" leaves off the first
    // letter so that both "Connect" and "connect" match. The last three addresses fail on their
    // form alone and need no server.
    const Case cases[] = {
        {server.url("/missing"), "HTTP 404"},
        {server.url("/broken"), "HTTP 500"},
        {server.url("/loop"), "redirect"},
        {closed, "onnect"},
        {"", "no address"},
        {"ftp://127.0.0.1/parchway.html", "ftp"},
        {"http://[bad", "URL"},
    };
    for (const Case& c : cases) EXPECT_THAT(failure_of(c.url), HasSubstr(c.reason_part)) << c.url;
}

TEST(HttpGet, BodyAboveTheCapIsRefused) {
    PublishServer server;
    server.route("/big", page_route(std::string(5000, 'x')));
    HttpOptions options;
    options.max_body = 4096;
    EXPECT_THAT(failure_of(server.url("/big"), options), HasSubstr("larger than 4096 bytes"));
    // The cap is inclusive: the 5000-byte body is refused at 4096 but must arrive whole when the
    // cap is exactly 5000.
    options.max_body = 5000;
    EXPECT_EQ(http_get(server.url("/big"), options).size(), 5000u);
}

TEST(HttpGet, PauseLongerThanTheWaitLimitInsideTheBodyFails) {
    PublishServer server;
    // 2000 bytes in pieces of 1000 leave one pause in the middle of the body. At 2500 ms it is
    // well over the 1000 ms wait limit, so the failure comes after part of the body has already
    // been received.
    PublishRoute stalling = page_route(std::string(2000, 'x'));
    stalling.mode = PublishRoute::Mode::slow;
    stalling.piece = 1000;
    stalling.gap = std::chrono::milliseconds(2500);
    server.route("/stall", stalling);
    HttpOptions options;
    options.wait_limit = std::chrono::milliseconds(1000);
    EXPECT_THAT(failure_of(server.url("/stall"), options), HasSubstr("no data from"));
}

class TlsServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate files must exist before the server is built from them, which is why
        // server_ is a pointer filled in here and not a plain member.
        tls_ = fakes::make_throwaway_certificate(dir_.path());
        server_ = std::make_unique<PublishServer>(tls_);
        server_->route("/download/parchway.html", page_route(page_stamped(stamp_no(2))));
    }
    // Declared first so that it is destroyed last: the server goes before the folder that holds
    // its certificate.
    TempDir dir_;
    fakes::TlsFiles tls_;
    std::unique_ptr<PublishServer> server_;
};

// A page asked for over HTTPS must not come over plain HTTP, whoever answers for the server.
TEST_F(TlsServer, RedirectToPlainHttpIsRefused) {
    PublishServer plain;
    plain.route("/download/parchway.html", page_route(page_stamped(stamp_no(3))));
    server_->route("/latest", redirect_route(302, plain.url("/download/parchway.html")));
    HttpOptions options;
    // Trusting the server's own certificate lets the TLS connection succeed, so the redirect is
    // the only thing left to refuse.
    options.ca_file = tls_.certificate;
    EXPECT_EQ(failure_of(server_->url("/latest"), options),
              "refused a redirect from " + server_->url("/latest") + " to " +
                  plain.url("/download/parchway.html") + ": the page is fetched over HTTPS only");
    // An empty request list shows that the refusal comes before the plain server is asked, not
    // after its answer has been read.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(TlsServer, UntrustedCertificateIsASkippedUpdate) {
    write_file(dir_.path() / "shipped.html", page_stamped(stamp_no(1)));
    std::ostringstream out;
    // http_fetch gets no ca_file here, so nothing vouches for the throwaway certificate. The
    // served page is newer than the shipped one and would win if the connection were accepted.
    PageSupply supply{dir_.path() / "shipped.html", dir_.path() / "cache",
                      server_->url("/download/parchway.html"), http_fetch(), &out};
    EXPECT_EQ(newest_page(supply), (dir_.path() / "shipped.html").string());
    EXPECT_THAT(out.str(), ::testing::StartsWith("update check skipped: "));
    EXPECT_THAT(out.str(), HasSubstr("certificate"));
    EXPECT_FALSE(fs::exists(dir_.path() / "cache"));
}

// A certificate its authority vouches for, but for another host than the one the page is asked
// of: the download is refused as if nothing were trusted, and the update skipped.
TEST(PageCertificate, NamingAnotherHostIsRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string alt_names;
        bool accepted;
    };
    // The host in the address is an IP address, so only an "IP:" entry can match it.
    // "DNS:localhost" does not count, even though that name usually leads to the same machine. The
    // control case shows that the setup works when the name is right.
    const Case cases[] = {
        {"names other.example", "DNS:other.example", false},
        {"names other.example and localhost, reached as 127.0.0.1",
         "DNS:other.example,DNS:localhost", false},
        {"names 127.0.0.1, as a control", "IP:127.0.0.1", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so the cache and certificates of one cannot affect the
        // outcome of another.
        const fs::path folder = dir.path() / std::to_string(n++);
        fs::create_directories(folder);
        const auto names = testing::write_loopback_certificates(folder, c.alt_names);
        PublishServer server(fakes::TlsFiles{names.certificate, names.key});
        server.route("/download/parchway.html", page_route(page_stamped(stamp_no(2))));
        write_file(folder / "shipped.html", page_stamped(stamp_no(1)));
        HttpOptions options;
        // The issuing authority is trusted in every case, which leaves the names in the
        // certificate as the only difference between them.
        options.ca_file = names.authority;
        std::ostringstream out;
        PageSupply supply{folder / "shipped.html", folder / "cache",
                          server.url("/download/parchway.html"), http_fetch(options), &out};
        const std::string chosen = newest_page(supply);
        if (c.accepted) {
            EXPECT_EQ(chosen, (folder / "cache" / "parchway.html").string());
            EXPECT_EQ(out.str(), "");
        } else {
            EXPECT_EQ(chosen, (folder / "shipped.html").string());
            EXPECT_THAT(out.str(), ::testing::StartsWith("update check skipped: TLS failed: "));
            EXPECT_THAT(out.str(), HasSubstr("'127.0.0.1'"));
            EXPECT_FALSE(fs::exists(folder / "cache"));
            // The handshake has to fail before any HTTP request is sent, so the server records
            // none.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

// The page supply against the local server, with the download the program uses.
class PublishedPage : public ::testing::Test {
protected:
    // Uses the default download options unless a test passes its own fetch. No page check is
    // supplied, so unsigned pages are accepted through this path.
    std::string run(const std::string& url, Fetch fetch = http_fetch()) {
        PageSupply supply{shipped(), cache_dir(), url, std::move(fetch), &out_};
        return newest_page(supply);
    }
    fs::path shipped() const { return dir_.path() / "app" / "parchway.html"; }
    fs::path cache_dir() const { return dir_.path() / "home" / ".cache" / "Parchway"; }
    fs::path cached() const { return cache_dir() / "parchway.html"; }

    TempDir dir_;
    PublishServer server_;
    std::ostringstream out_;
};

TEST_F(PublishedPage, NewerPageIsWrittenToTheCache) {
    write_file(shipped(), page_stamped("20261201T000000Z"));
    server_.route("/download/parchway.html", page_route(page_stamped("20261214T060000Z")));
    EXPECT_EQ(run(server_.url("/download/parchway.html")), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped("20261214T060000Z"));
    EXPECT_EQ(out_.str(), "");
}

TEST_F(PublishedPage, NoServerGivesShippedPageAndOneSkipLine) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/parchway.html";
    EXPECT_EQ(run(url), shipped().string());
    // MatchesRegex must match the whole text, so this allows exactly one line, with a reason on it
    // and a newline at its end.
    EXPECT_THAT(out_.str(), ::testing::MatchesRegex("update check skipped: [^\n]+\n"));
}

TEST_F(PublishedPage, NotFoundIsASkippedUpdate) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    EXPECT_EQ(run(server_.url("/download/parchway.html")), shipped().string());
    EXPECT_EQ(out_.str(), "update check skipped: the server answered HTTP 404 for " +
                              server_.url("/download/parchway.html") + "\n");
}

TEST_F(PublishedPage, RedirectedPageIsAccepted) {
    // The redirect target is a bare path, to be resolved against the address first asked. No
    // shipped page is written in this test, so the download must also be accepted when there is
    // nothing to compare it with.
    server_.route("/latest", redirect_route(302, "/download/parchway.html"));
    server_.route("/download/parchway.html", page_route(page_stamped(stamp_no(5))));
    EXPECT_EQ(run(server_.url("/latest")), cached().string());
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(5)));
}

// The update check end to end with the publisher's key: only the page signed with it is cached.
TEST_F(PublishedPage, OnlyThePublishersSignedPageIsCached) {
    const TestKey publisher;
    const TestKey stranger;
    write_file(shipped(), publisher.sign(page_stamped(stamp_no(1))));
    // Publishes a body at the same address, clears the earlier output so that each expectation
    // sees one run only, and checks for updates with the publisher's public key. The cache is kept
    // between calls, so the refused pages must come before the accepted one for the check that
    // nothing was cached to mean anything.
    const auto update = [&](const std::string& body) {
        server_.route("/download/parchway.html", page_route(body));
        out_.str("");
        PageSupply supply{
            shipped(),    cache_dir(), server_.url("/download/parchway.html"),
            http_fetch(), &out_,       PageSignatureCheck(publisher.public_pem()).as_page_check()};
        return newest_page(supply);
    };
    EXPECT_EQ(update(page_stamped(stamp_no(2))), shipped().string());
    EXPECT_EQ(out_.str(),
              "update check skipped: the downloaded page is refused: it carries no publisher's "
              "signature\n");
    EXPECT_EQ(update(stranger.sign(page_stamped(stamp_no(2)))), shipped().string());
    EXPECT_EQ(out_.str(),
              "update check skipped: the downloaded page is refused: its signature does not match "
              "its text\n");
    EXPECT_FALSE(fs::exists(cached()));

    // Same stamp as the two refused pages, so the signature alone decides the outcome. The cached
    // file must equal the signed text, signature line included.
    const std::string published = publisher.sign(page_stamped(stamp_no(2)));
    EXPECT_EQ(update(published), cached().string());
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(read_file(cached()), published);
}

TEST_F(PublishedPage, ServerThatNeverAnswersIsSkippedAfterTheWaitLimit) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    PublishRoute silent;
    silent.mode = PublishRoute::Mode::silent;
    server_.route("/download/parchway.html", silent);

    const auto started = Clock::now();
    EXPECT_EQ(run(server_.url("/download/parchway.html")), shipped().string());
    const auto waited = Clock::now() - started;
    EXPECT_THAT(out_.str(), ::testing::StartsWith("update check skipped: no data from"));
    // The default options apply here, so these bounds hold the default wait limit to roughly 3.5
    // to 10 seconds. The lower one also shows that the skip came from waiting and not from an
    // immediate error.
    EXPECT_GE(waited, std::chrono::milliseconds(3500));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// A server that trickles, each pause under the wait limit, holds back the window no longer than
// the update check's whole bound; it ends as any failed check does, with its one line.
TEST_F(PublishedPage, TrickleBeyondTheWholeBoundIsASkippedUpdate) {
    write_file(shipped(), page_stamped(stamp_no(1)));
    // With a cached page newer than the shipped one, the fallback is the cached page. Reading it
    // again at the end shows that the partial download did not overwrite it.
    write_file(cached(), page_stamped(stamp_no(2)));
    PublishRoute trickle = page_route(page_stamped(stamp_no(3)));
    trickle.mode = PublishRoute::Mode::slow;
    trickle.piece = 1;
    trickle.gap = std::chrono::milliseconds(300);  // a minute for the whole page
    server_.route("/download/parchway.html", trickle);

    HttpOptions options;
    // Each 300 ms pause stays below the 1000 ms wait limit, so only the 2000 ms total limit can
    // end this transfer.
    options.wait_limit = std::chrono::milliseconds(1000);
    options.total_limit = std::chrono::milliseconds(2000);
    EXPECT_EQ(run(server_.url("/download/parchway.html"), http_fetch(options)), cached().string());
    EXPECT_EQ(out_.str(), "update check skipped: the page at " +
                              server_.url("/download/parchway.html") +
                              " took longer than 2 s to arrive\n");
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(2)));
}

TEST_F(PublishedPage, SlowButSteadyServerIsLetFinish) {
    // Pieces every 200 ms for about 2.5 s against a 1 s limit on each wait: the limit must not
    // bound the whole transfer.
    write_file(shipped(), page_stamped(stamp_no(1)));
    // The padding brings the page to 1331 bytes, or 14 pieces of up to 100 bytes with 13 pauses
    // between them, about 2.6 s in all. The spaces follow the closing tag and must reach the cache
    // unchanged.
    PublishRoute slow = page_route(page_stamped(stamp_no(2)) + std::string(1200, ' '));
    slow.mode = PublishRoute::Mode::slow;
    slow.piece = 100;
    slow.gap = std::chrono::milliseconds(200);
    server_.route("/download/parchway.html", slow);

    HttpOptions options;
    options.wait_limit = std::chrono::milliseconds(1000);
    const auto started = Clock::now();
    EXPECT_EQ(run(server_.url("/download/parchway.html"), http_fetch(options)), cached().string());
    // Guards the test itself: a transfer that finished within the 1 s wait limit would prove
    // nothing about that limit applying to each wait separately.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(read_file(cached()), page_stamped(stamp_no(2)) + std::string(1200, ' '));
    EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace parchway
