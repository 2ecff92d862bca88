/*
 * Runs the HTTP client against servers on loopback and checks both what a request gives back and
 * what reached the wire. A test sets up its server, builds a request with get(), changes the
 * fields it is about, and calls http_request() for an answer or failure_of() for the error it
 * expects. Fixed bytes, silence, a slow upload reader, a proxy and TLS each have a server of their
 * own kind. The timing tests set their limits far apart, so that the elapsed time and the stalled
 * flag tell which bound ran out. Several tests send one request again with a field changed, so
 * their steps depend on their order.
 */
#include "net/http_client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publish_server.hpp"
#include "tests/fakes/connect_proxy.hpp"
#include "tests/net/canned_server.hpp"
#include "tests/net/request_failure.hpp"
#include "tests/fakes/loopback_tls.hpp"
#include "tests/support/temp_dir.hpp"

namespace parchway {
namespace {

using fakes::page_route;
using fakes::PublishRoute;
using fakes::PublishServer;
using fakes::redirect_route;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::Failure;
using testing::failure_of;
using testing::get;

TEST(HttpClient, ReturnsTheBodyByteForByteWithAPlainGet) {
    PublishServer server;
    constexpr char raw[] = "<html>\xFF\xFE\r\n\0tail</html>";
    // The length is given because the text holds a NUL: built from the pointer alone, the string
    // would end after the 10 bytes before it. sizeof counts 23 with the terminator, so the body is
    // 22 bytes.
    const std::string body(raw, sizeof raw - 1);
    server.route("/download/parchway.html", page_route(body));
    const HttpResponse response = http_request(get(server.url("/download/parchway.html")));
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");

    // An ASSERT, not an EXPECT: it leaves the test when no request came, since front() on an empty
    // vector is undefined.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests().front();
    EXPECT_TRUE(head.starts_with("GET /download/parchway.html HTTP/1.1\r\n")) << head;
    // The whole body every time: nothing that would let the server answer "not modified".
    EXPECT_THAT(head, Not(HasSubstr("If-Modified-Since")));
    EXPECT_THAT(head, Not(HasSubstr("If-None-Match")));
    EXPECT_THAT(head, HasSubstr("User-Agent: Parchway\r\n"));
}

TEST(HttpClient, FollowsRedirectsUpToTheLimitAndKeepsOnlyTheLastBody) {
    PublishServer server;
    // The chain has two hops, one with a whole URL as its target and one with a path only, so both
    // forms of Location are resolved. Two redirects make three requests, which is what the count
    // below expects.
    server.route("/old", redirect_route(301, server.url("/moved")));
    server.route("/moved", redirect_route(302, "/download/parchway.html"));
    server.route("/download/parchway.html", page_route("the page"));
    HttpRequest request = get(server.url("/old"));
    request.max_redirects = 2;
    const HttpResponse followed = http_request(request);
    EXPECT_EQ(followed.body, "the page");
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(server.requests().size(), 3u);

    // One short of the chain: the client gives up, naming the step.
    request.max_redirects = 1;
    const Failure short_one = failure_of(request);
    EXPECT_EQ(short_one.step, HttpStep::redirect);
    EXPECT_THAT(short_one.text, StartsWith("redirect failed: "));

    // None allowed: the redirect itself is the answer, as the voice list wants it.
    request.max_redirects = 0;
    const HttpResponse first = http_request(request);
    EXPECT_EQ(first.status, 301);
    EXPECT_EQ(first.body, "moved");
}

TEST(HttpClient, EachFailureNamesItsStep) {
    PublishServer server;
    server.route("/loop", redirect_route(302, "/loop"));
    // An ordinary page route with only its status changed; the lambda is called on the spot so
    // that route() gets the finished value.
    server.route("/broken", [] {
        PublishRoute r = page_route("oops");
        r.status = 500;
        return r;
    }());
    const std::string closed = "http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/page";

    // text_start is the fixed wording for the step, text_part a piece of the detail after it. The
    // part can be loose where the detail is not the client's own wording: "onnect" matches
    // "Connect" and "connect" alike.
    struct Case {
        std::string url;
        HttpStep step;
        std::string text_start;
        std::string text_part;
    };
    const Case cases[] = {
        {server.url("/missing"), HttpStep::status, "the server answered HTTP 404 for ",
         server.url("/missing")},
        {server.url("/broken"), HttpStep::status, "the server answered HTTP 500 for ",
         server.url("/broken")},
        {server.url("/loop"), HttpStep::redirect, "redirect failed: ", "redirect"},
        {closed, HttpStep::connect, "cannot connect: ", "onnect"},
        {"ftp://127.0.0.1/parchway.html", HttpStep::address, "bad address: ", "ftp"},
        {"http://[bad", HttpStep::address, "bad address: ", "URL"},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(c.url);
        // Above zero, so that /loop is followed until the limit stops it. With zero the first 302
        // would come back as an answer and there would be no redirect failure to see.
        request.max_redirects = 10;
        // The second argument matters for 404 and 500: http_request() returns such answers like
        // any other, and only expect_success() turns them into an HttpError with the status step.
        const Failure f = failure_of(request, true);
        EXPECT_EQ(f.step, c.step) << c.url << ": " << f.text;
        EXPECT_THAT(f.text, StartsWith(c.text_start)) << c.url;
        EXPECT_THAT(f.text, HasSubstr(c.text_part)) << c.url;
    }
    // These steps are not all reached by the cases above, so here they are only asked for a name
    // that is not empty.
    for (const HttpStep step :
         {HttpStep::connect, HttpStep::tls, HttpStep::too_large, HttpStep::timed_out})
        EXPECT_FALSE(step_name(step).empty());
    EXPECT_EQ(step_name(HttpStep::tls), "TLS");
}

TEST(HttpClient, BodyAboveTheCapIsRefusedAtTheCapExactlyIsNot) {
    PublishServer server;
    server.route("/big", page_route(std::string(5000, 'x')));
    HttpRequest request = get(server.url("/big"));
    // The body is 5000 bytes, so this cap is one byte short and the next one fits exactly: the
    // limit is inclusive.
    request.max_body = 4999;
    const Failure f = failure_of(request);
    EXPECT_EQ(f.step, HttpStep::too_large);
    EXPECT_EQ(f.text, "too large: the body is larger than 4999 bytes");
    request.max_body = 5000;
    EXPECT_EQ(http_request(request).body.size(), 5000u);
}

TEST(HttpClient, APauseLongerThanTheWaitLimitFailsASteadyTransferIsLetFinish) {
    PublishServer server;
    // Two pieces of 1000 bytes with 2.5 s between them: the first arrives at once, then the pause
    // outlasts the 1 s wait limit set below. The steady route sends 13 pieces 200 ms apart, so no
    // single pause comes near that limit.
    PublishRoute stalling = page_route(std::string(2000, 'x'));
    stalling.mode = PublishRoute::Mode::slow;
    stalling.piece = 1000;
    stalling.gap = 2500ms;
    server.route("/stall", stalling);
    PublishRoute steady = page_route(std::string(1300, 'y'));
    steady.mode = PublishRoute::Mode::slow;
    steady.piece = 100;
    steady.gap = 200ms;
    server.route("/steady", steady);

    HttpRequest request = get(server.url("/stall"));
    request.wait_limit = 1000ms;
    const Failure f = failure_of(request);
    EXPECT_EQ(f.step, HttpStep::timed_out);
    EXPECT_TRUE(f.stalled);
    EXPECT_EQ(f.text, "timed out: no data for 1 s");

    // About 2.6 s in all against 1 s for each wait: that bound is not one on the whole.
    request.url = server.url("/steady");
    const auto started = Clock::now();
    EXPECT_EQ(http_request(request).body, std::string(1300, 'y'));
    // Guards the test itself: had the body come faster than the 1 s limit, its success would say
    // nothing about how the wait is counted.
    EXPECT_GE(Clock::now() - started, 1500ms);
}

// A server that takes a request's body at its own pace: a piece, a pause, the next piece, with a
// small receive window so that the client cannot hand the whole body to the system at once;
// with `stop` it takes one piece and then waits without reading until the test lets it go.
class SlowReader {
public:
    // The thread starts serving at once and uses the acceptor and the promise. That holds only
    // because _thread is declared last and so is initialised after them.
    SlowReader(std::size_t piece, std::chrono::milliseconds gap, bool stop)
        : _thread([this, piece, gap, stop] { serve(piece, gap, stop); }) {}
    // The release must come before the join, because serve() waits for it in both modes before it
    // returns. The promise keeps the value, so a release given before the thread starts waiting is
    // not lost.
    ~SlowReader() {
        _release.set_value();
        _thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/book"; }

private:
    // Handles a single connection: reads the head, takes the body piece by piece, answers 201, and
    // then keeps the socket until the destructor lets go. A failed accept ends it early.
    void serve(std::size_t piece, std::chrono::milliseconds gap, bool stop) {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        boost::system::error_code ec;
        tcp::socket socket(_io);
        _acceptor.accept(socket, ec);
        auto released = _release.get_future();
        if (ec) return;
        std::string head;
        // read_until returns the length up to and including the blank line, but head may hold
        // more: whatever part of the body arrived in the same read.
        const std::size_t end =
            asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", ec);
        const auto at = head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line's end. Without the
        // header the body counts as empty and the answer goes out straight away.
        std::size_t left = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        // Body bytes that came along with the head are already taken. For a body of 25165824 bytes
        // with 512 of them in head, 25165312 are left. The min keeps the unsigned count from
        // wrapping below zero.
        left -= std::min(left, head.size() - end);
        std::string buffer(piece, '\0');
        while (left > 0 && !ec) {
            const std::size_t n =
                asio::read(socket, asio::buffer(buffer.data(), std::min(left, piece)), ec);
            left -= n;
            // Waiting here keeps the socket open and unread. Returning at once would close it, and
            // the client would see a broken connection instead of a stall.
            if (stop) {
                released.wait();
                return;
            }
            std::this_thread::sleep_for(gap);
        }
        const std::string answer =
            "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(socket, asio::buffer(answer), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
        released.wait();
    }

    boost::asio::io_context _io;
    // Built in steps because the receive buffer has to be set before listen(): accepted sockets
    // take it over, and the TCP window is negotiated while the connection opens. The acceptor's
    // one-step constructor binds and listens at once and leaves no room for that.
    boost::asio::ip::tcp::acceptor _acceptor = [this] {
        using tcp = boost::asio::ip::tcp;
        tcp::acceptor acceptor(_io, tcp::v4());
        acceptor.set_option(boost::asio::socket_base::receive_buffer_size(8192));
        acceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
        return acceptor;
    }();
    // Port 0 in the bind lets the system choose, so the number is known only from the bound
    // acceptor; this member must stay declared after it.
    unsigned short _port = _acceptor.local_endpoint().port();
    std::promise<void> _release;
    std::thread _thread;
};

// An upload that a slow server keeps taking is not a stalled one, however long the server is
// silent; one the server stops taking is, after one wait.
TEST(HttpClient, AnUploadKeptTakingIsLetFinishOneNoLongerTakenFailsAfterAWait) {
    struct Case {
        const char* name;
        bool stop;
    };
    // Each round has its own server, since a SlowReader accepts just one connection. Its
    // destructor runs at the end of the round, also through the continue, and frees the serving
    // thread.
    for (const Case& c : {Case{"steady", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.name);
        // About 2.4 s to take 24 MiB, against 1 s for each wait.
        SlowReader server(512u << 10, 50ms, c.stop);
        HttpRequest request = get(server.url());
        request.method = "PUT";
        // 24 MiB is 48 pieces of 512 KiB, and 48 pauses of 50 ms make the 2.4 s. The size also
        // keeps the sockets' buffers from swallowing the whole body when the server stops after
        // one piece.
        request.body = std::string(24u << 20, 'b');
        request.headers = {"Expect:"};  // as the WebDAV client sends it: no wait for a 100
        request.wait_limit = 1000ms;
        if (!c.stop) {
            EXPECT_EQ(http_request(request).status, 201);
            continue;
        }
        const Failure f = failure_of(request);
        EXPECT_EQ(f.step, HttpStep::timed_out);
        EXPECT_TRUE(f.stalled);
    }
}

TEST(HttpClient, TheTotalBoundEndsEvenASteadyTransfer) {
    PublishServer server;
    // 30 pieces 200 ms apart would take about 6 s. Each pause is well inside the 1 s wait limit,
    // so only the total limit can end this transfer, and the 4 s check shows that it did not run
    // to its end.
    PublishRoute steady = page_route(std::string(3000, 'y'));
    steady.mode = PublishRoute::Mode::slow;
    steady.piece = 100;
    steady.gap = 200ms;
    server.route("/steady", steady);
    HttpRequest request = get(server.url("/steady"));
    request.wait_limit = 1000ms;
    request.total_limit = 1500ms;
    const auto started = Clock::now();
    const Failure f = failure_of(request);
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_EQ(f.step, HttpStep::timed_out);
    // stalled tells the two bounds apart: it is set when data stopped coming and stays false when
    // the whole request took too long.
    EXPECT_FALSE(f.stalled);
    EXPECT_EQ(f.text, "timed out: the request took longer than 1500 ms");
}

TEST(HttpClient, GivesTheLastStatusLineAndDateAndSendsTheExtraHeaders) {
    testing::CannedServer server(
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 403 Forbidden by policy\r\n"
        "content-length: 6\r\n"
        "DATE:   Mon, 14 Dec 2026 15:00:00 GMT  \r\n"
        "Connection: close\r\n\r\n"
        "denied");
    HttpRequest request = get(server.url("/voices?x=1"));
    request.headers = {"Accept-Language: en-US,en;q=0.9", "Pragma: no-cache"};
    request.user_agent = "Agent/1.0";
    const HttpResponse response = http_request(request);
    // A 403 is returned, not thrown. The interim 100 leaves no trace in the status, the status
    // line or the body.
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.status_line, "HTTP/1.1 403 Forbidden by policy");
    // The header was sent as "DATE:" with blanks on both sides of its value: the name is matched
    // whatever its case and the value is trimmed.
    EXPECT_EQ(response.date, "Mon, 14 Dec 2026 15:00:00 GMT");
    EXPECT_EQ(response.body, "denied");

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests().front();
    EXPECT_THAT(head, StartsWith("GET /voices?x=1 HTTP/1.1\r\n"));
    // The canned server keeps the line end of the last header, so a header framed by \r\n on both
    // sides is found wherever it stands, and only as a whole line.
    EXPECT_THAT(head, HasSubstr("\r\nAccept-Language: en-US,en;q=0.9\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nPragma: no-cache\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: Agent/1.0\r\n"));
}

TEST(HttpClient, SendsAnotherMethodWithItsBodyAndGivesTheLastResponsesHeaders) {
    testing::CannedServer server(
        "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
        "HTTP/1.1 201 Created\r\n"
        "ETag:  \"v1\" \r\n"
        "Content-Length: 0\r\n"
        "Connection: close\r\n\r\n");
    HttpRequest request = get(server.url("/dav/a.json"));
    request.method = "PUT";
    // Three bytes with a NUL in the middle; the Content-Length of 3 checked below shows that the
    // body is measured by its size, not up to the NUL.
    request.body = std::string("{\0}", 3);
    request.headers = {"Content-Type: application/json", "If-None-Match: *"};
    const HttpResponse response = http_request(request);
    EXPECT_EQ(response.status, 201);
    // The exact list: names in lower case, values trimmed but with the ETag's quotes kept, in the
    // order received, and without X-Early, which belonged to the interim response.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"etag", "\"v1\""}, {"content-length", "0"}, {"connection", "close"}};
    EXPECT_EQ(response.headers, headers);

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests().front();
    EXPECT_THAT(head, StartsWith("PUT /dav/a.json HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: 3\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nIf-None-Match: *\r\n"));
}

TEST(HttpClient, ANameGivenWithItsAddressesIsNotLookedUpAgain) {
    PublishServer server;
    server.route("/page", page_route("by name"));
    // Cuts the scheme and address off the server's own URL and leaves the port, which the system
    // chose.
    const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
    HttpRequest request = get("http://publish.invalid:" + port + "/page");
    // Names under .invalid are reserved never to resolve, so the request can succeed only by using
    // the address given here. The Host header must still carry the name.
    request.resolved =
        ResolvedHost{"publish.invalid", static_cast<std::uint16_t>(std::stoi(port)), {"127.0.0.1"}};
    EXPECT_EQ(http_request(request).body, "by name");
    EXPECT_THAT(server.requests().front(), HasSubstr("\r\nHost: publish.invalid:" + port + "\r\n"));
}

TEST(HttpClient, AProxyGivenIsTunnelledThroughAndItsRefusalNamed) {
    PublishServer server;
    server.route("/page", page_route("through"));
    testing::FakeConnectProxy proxy;
    HttpRequest request = get(server.url("/page"));
    request.proxy = proxy.url();
    EXPECT_EQ(http_request(request).body, "through");
    // The page is plain HTTP, yet it went through a tunnel and was not asked of the proxy by its
    // whole address.
    EXPECT_EQ(proxy.tunnels(), 1);

    proxy.set_behaviour(testing::ProxyBehaviour::refuse);
    const Failure refused = failure_of(request);
    EXPECT_EQ(refused.step, HttpStep::proxy);
    EXPECT_EQ(refused.proxy_status, 407);
    EXPECT_EQ(refused.text, "proxy refused: HTTP 407");

    // A tunnel that never opens is still connecting: the connect bound ends it, not the longer
    // wait for data.
    proxy.set_behaviour(testing::ProxyBehaviour::hang);
    request.connect_limit = 500ms;
    const auto started = Clock::now();
    const Failure hung = failure_of(request);
    // get() leaves the wait limit at 4 s, so ending within 3 s means that the 500 ms connect limit
    // was the one that applied.
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(hung.step, HttpStep::timed_out);
    EXPECT_FALSE(hung.stalled);
    EXPECT_EQ(hung.text,
              "timed out: the proxy took the connection but opened no tunnel within 500 ms");

    // An empty proxy is none, whatever the environment says.
    request.proxy = std::string();
    EXPECT_EQ(http_request(request).body, "through");
    // The tunnelled, the refused and the hung request make three; the last one went straight to
    // the server.
    EXPECT_EQ(proxy.requests(), 3);
}

// A server that takes the connection and then says nothing was reached: the failure names what
// did not come (the answer to the TLS handshake, or to the request) and the bound that ran out.
TEST(HttpClient, AServerThatTakesTheConnectionAndNeverAnswersIsNotCalledUnreachable) {
    testing::CannedServer silent{testing::CannedServer::Silent{}};
    const std::string port = std::to_string(silent.port());
    struct Case {
        std::string url;
        std::chrono::milliseconds connect_limit;
        std::chrono::milliseconds wait_limit;
        std::string text;
        bool stalled;
    };
    // In each case one limit is 500 ms and the other 4 s. A client that applied the wrong one
    // would overrun the 3 s check below. The TLS handshake counts as connecting, so it is not a
    // stall; the missing answer to a plain request is.
    const Case cases[] = {
        {"https://127.0.0.1:" + port + "/dav/", 500ms, 4s,
         "timed out: the server took the connection but sent no answer within 500 ms", false},
        {"http://127.0.0.1:" + port + "/dav/", 4s, 500ms, "timed out: no data for 500 ms", true},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(c.url);
        request.connect_limit = c.connect_limit;
        request.wait_limit = c.wait_limit;
        const auto started = Clock::now();
        const Failure f = failure_of(request);
        EXPECT_LT(Clock::now() - started, 3s) << c.url;
        EXPECT_EQ(f.step, HttpStep::timed_out) << c.url;
        EXPECT_EQ(f.text, c.text) << c.url;
        EXPECT_EQ(f.stalled, c.stalled) << c.url;
    }
}

// Gives each test an HTTPS server whose certificate is signed by an authority made for it. The
// server is declared after the directory holding its certificate files and so is destroyed before
// it.
class TlsClient : public ::testing::Test {
protected:
    void SetUp() override {
        names_ = testing::write_loopback_certificates(dir_.path(), "IP:127.0.0.1,DNS:localhost");
        server_ = std::make_unique<PublishServer>(fakes::TlsFiles{names_.certificate, names_.key});
        server_->route("/download/parchway.html", page_route("secure page"));
    }
    // The test's authority is in no system store, so a request to this server succeeds only with
    // ca_file naming it.
    HttpRequest trusting(const std::string& url) const {
        HttpRequest request = get(url);
        request.ca_file = names_.authority.string();
        request.max_redirects = 10;
        return request;
    }
    testing::TempDir dir_;
    testing::LoopbackCertificateFiles names_;
    std::unique_ptr<PublishServer> server_;
};

TEST_F(TlsClient, TrustedCertificateGivesTheBody) {
    EXPECT_EQ(http_request(trusting(server_->url("/download/parchway.html"))).body, "secure page");
}

TEST_F(TlsClient, RedirectWithinHttpsIsFollowedToPlainHttpIsRefused) {
    PublishServer plain;
    plain.route("/download/parchway.html", page_route("plain page"));
    server_->route("/latest", redirect_route(301, server_->url("/download/parchway.html")));
    server_->route("/downgrade", redirect_route(302, plain.url("/download/parchway.html")));
    EXPECT_EQ(http_request(trusting(server_->url("/latest"))).body, "secure page");

    const Failure f = failure_of(trusting(server_->url("/downgrade")));
    EXPECT_EQ(f.step, HttpStep::redirect);
    EXPECT_EQ(f.redirect_target, plain.url("/download/parchway.html"));
    EXPECT_EQ(f.text, "redirect refused: to " + plain.url("/download/parchway.html") +
                          " from an HTTPS address");
    // The target never saw a request: the downgrade is refused before anything is sent to it, not
    // after the answer.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(TlsClient, UntrustedOrOtherHostsCertificateFailsTheTlsStep) {
    testing::TempDir other_dir;
    const auto other = testing::write_loopback_certificates(other_dir.path(), "DNS:other.example");
    PublishServer other_server(fakes::TlsFiles{other.certificate, other.key});
    other_server.route("/page", page_route("wrong host"));
    HttpRequest other_request = get(other_server.url("/page"));
    // This request trusts the right authority, so the name is the only thing left to fail on. The
    // field must be set before the table below, which copies the request.
    other_request.ca_file = other.authority.string();

    struct Case {
        const char* name;
        HttpRequest request;
    };
    const Case cases[] = {
        {"authority not trusted", get(server_->url("/download/parchway.html"))},
        {"names other.example, reached as 127.0.0.1", other_request},
    };
    for (const Case& c : cases) {
        const Failure f = failure_of(c.request);
        EXPECT_EQ(f.step, HttpStep::tls) << c.name << ": " << f.text;
        EXPECT_THAT(f.text, StartsWith("TLS failed: ")) << c.name;
    }
    // The handshake fails before the request is sent, so no path or header reaches a server that
    // was not verified.
    EXPECT_TRUE(other_server.requests().empty());
}

}  // namespace
}  // namespace parchway
