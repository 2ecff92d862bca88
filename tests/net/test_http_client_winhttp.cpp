// The WinHTTP client under Wine (or Windows) against a Winsock server on loopback, plain HTTP.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "tests/net/winsock_server.hpp"
#include "tests/net/request_failure.hpp"

namespace parchway {
namespace {

using testing::CannedAnswer;
using ::testing::HasSubstr;
using testing::http_answer;
using ::testing::Not;
using testing::slow_answer;
using ::testing::StartsWith;
using testing::WinsockServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::Failure;
using testing::failure_of;
using testing::get;

TEST(WinHttpClient, GivesTheBodyByteForByteWithItsStatusLineAndDateAndSendsTheHeaders) {
    WinsockServer server;
    constexpr char raw[] = "<html>\xFF\xFE\r\n\0tail</html>";
    // The explicit length carries the body past its NUL; sizeof is 23 with the terminator, so 22
    // bytes are sent and must come back.
    const std::string body(raw, sizeof raw - 1);
    // Routes are looked up with the query included. The Date line is written in capitals with
    // blanks around its value, and the client is expected to find and trim it all the same.
    server.route("/voices?x=1", http_answer("403 Forbidden by policy", body,
                                            "DATE:   Mon, 14 Dec 2026 15:00:00 GMT  \r\n"));
    HttpRequest request = get(server.url("/voices?x=1"));
    request.headers = {"Accept-Language: en-US,en;q=0.9", "Pragma: no-cache"};
    request.user_agent = "Agent/1.0";
    const HttpResponse response = http_request(request);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.status_line, "HTTP/1.1 403 Forbidden by policy");
    EXPECT_EQ(response.date, "Mon, 14 Dec 2026 15:00:00 GMT");
    EXPECT_EQ(response.body, body);

    // Stops the test if nothing was recorded, since front() on an empty vector is undefined. It
    // also has to stand before the second request below, which adds to the same list.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests().front();
    EXPECT_THAT(head, StartsWith("GET /voices?x=1 HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nAccept-Language: en-US,en;q=0.9\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nPragma: no-cache\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: Agent/1.0\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("If-Modified-Since")));

    // No Date header: an empty one, not the last response's.
    server.route("/plain", http_answer("200 OK", "plain"));
    const HttpResponse plain = http_request(get(server.url("/plain")));
    EXPECT_EQ(plain.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(plain.date, "");
    EXPECT_EQ(plain.body, "plain");
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The WebDAV exchanges of the sync account: each method with its headers and body as sent, and
// the answer's status, headers (several of one name kept apart) and body as they came.
TEST(WinHttpClient, SendsEachMethodWithItsHeadersAndBodyAndGivesTheAnswersHeaders) {
    WinsockServer server;
    const std::string multistatus = "<d:multistatus xmlns:d=\"DAV:\"/>";
    // One exchange: what is sent, what the server answers, and what must be seen on each side.
    // expected lists only the headers particular to the answer, and sent the header lines that the
    // request must contain, framed by line ends so that they match as whole lines.
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> headers;
        std::string body;
        std::string answer;  // the status and extra header lines
        std::string answer_headers;
        std::string answer_body;
        long status;
        Headers expected;  // beside Content-Length and Connection
        std::vector<std::string> sent;
    };
    // The PUT body is 11 bytes: six up to the inner quote, a NUL, two for the accented letter in
    // UTF-8, and the closing quote and brace. A length counted in characters or up to the NUL
    // would miss the Content-Length asked for. The MOVE answer has a Location but status 201, so
    // it is a plain header and nothing is followed. OPTIONS repeats DAV with another header
    // between, which shows both separation and order.
    const Case cases[] = {
        {"PROPFIND",
         "/dav/Parchway/",
         {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
         "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>",
         "207 Multi-Status",
         "Content-Type: application/xml\r\n",
         multistatus,
         207,
         {{"content-type", "application/xml"}},
         {
             "\r\nDepth: 1\r\n",
             "\r\nContent-Type: application/xml; charset=utf-8\r\n",
         }},
        {"PUT",
         "/dav/Parchway/shelf.json",
         {"If-Match: \"v1\"", "Content-Type: application/json"},
         std::string("{\"b\":\"\0\xC3\xA9\"}", 11),
         "412 Precondition Failed",
         "ETag:   \"v2\"  \r\n",
         "",
         412,
         {{"etag", "\"v2\""}},
         {"\r\nIf-Match: \"v1\"\r\n", "\r\nContent-Length: 11\r\n"}},
        {"MOVE",
         "/dav/Parchway/a.tmp",
         {"Destination: http://127.0.0.1/dav/Parchway/a.json", "Overwrite: T"},
         "",
         "201 Created",
         "Location: /dav/Parchway/a.json\r\n",
         "",
         201,
         {{"location", "/dav/Parchway/a.json"}},
         {"\r\nDestination: http://127.0.0.1/dav/Parchway/a.json\r\n", "\r\nOverwrite: T\r\n"}},
        {"OPTIONS",
         "/dav/",
         {},
         "",
         "200 OK",
         "DAV: 1, 2\r\nAllow: OPTIONS, GET\r\nDAV: <http://apache.org/dav/propset/fs/1>\r\n",
         "",
         200,
         {{"dav", "1, 2"},
          {"allow", "OPTIONS, GET"},
          {"dav", "<http://apache.org/dav/propset/fs/1>"}},
         {}},
        {"DELETE", "/dav/Parchway/gone.json", {}, "", "204 No Content", "", "", 204, {}, {}},
    };
    for (const Case& c : cases) {
        server.route(c.path, http_answer(c.answer, c.answer_body, c.answer_headers));
        HttpRequest request = get(server.url(c.path));
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;
        // The server's list grows over all the cases, so the count is compared with its value
        // before the request. Exactly one more means that the client sent the request once and did
        // not repeat it.
        const std::size_t before = server.requests().size();
        const HttpResponse response = http_request(request);
        EXPECT_EQ(response.status, c.status) << c.method;
        EXPECT_EQ(response.body, c.answer_body) << c.method;
        // http_answer() writes these two ahead of the extra lines, and the comparison is by order,
        // so they have to come first. An empty body still gives content-length 0, also for the
        // 204.
        Headers expected = {{"content-length", std::to_string(c.answer_body.size())},
                            {"connection", "close"}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(response.headers, expected) << c.method;

        ASSERT_EQ(server.requests().size(), before + 1) << c.method;
        const std::string head = server.requests().back();
        EXPECT_THAT(head, StartsWith(c.method + " " + c.path + " HTTP/1.1\r\n"));
        for (const std::string& part : c.sent) EXPECT_THAT(head, HasSubstr(part)) << c.method;
        // Only a body that is not empty has its length checked; what is sent for an empty one is
        // left open here, though the server must still have received no bytes.
        if (!c.body.empty()) {
            EXPECT_THAT(head,
                        HasSubstr("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"))
                << c.method;
        }
        EXPECT_EQ(server.bodies().back(), c.body) << c.method;
    }
}

TEST(WinHttpClient, AnAnswerAboveTheCapIsRefusedWhateverTheMethod) {
    WinsockServer server;
    // One byte more than the cap set below, so the refusal comes at the first size that is too
    // large, and it comes for a PROPFIND with a body of its own as well as for a GET.
    server.route("/dav/", http_answer("207 Multi-Status", std::string(3000, 'x')));
    HttpRequest request = get(server.url("/dav/"));
    request.method = "PROPFIND";
    request.headers = {"Depth: 1"};
    request.body = "<propfind/>";
    request.max_body = 2999;
    const Failure f = failure_of(request);
    EXPECT_EQ(f.step, HttpStep::too_large) << f.text;
    EXPECT_EQ(f.text, "too large: the body is larger than 2999 bytes");
}

TEST(WinHttpClient, AnAnswersHeadersAreKeptUpToTwoHundred) {
    WinsockServer server;
    std::string many;
    // With the Content-Length and Connection lines that http_answer() puts first, 302 headers
    // arrive. The first 200 are kept, so the last of them is number 197, counting from zero: 2 +
    // 198 = 200. The rest are dropped without failing the request, and the body is still read.
    for (int i = 0; i < 300; ++i)
        many += "X-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    server.route("/many", http_answer("200 OK", "body", many));
    const HttpResponse response = http_request(get(server.url("/many")));
    ASSERT_EQ(response.headers.size(), 200u);
    EXPECT_EQ(response.headers.back(), (std::pair<std::string, std::string>{"x-h197", "197"}));
    EXPECT_EQ(response.body, "body");
}

// Headers are written once for both clients, so WinHTTP reads them as libcurl does.
TEST(WinHttpClient, ReadsTheRequestsHeadersAsLibcurlDoes) {
    WinsockServer server;
    server.route("/put", http_answer("201 Created", ""));
    HttpRequest request = get(server.url("/put"));
    request.method = "PUT";
    request.body = std::string(70'000, 'b');
    // libcurl's notation: a name with a colon and nothing after it takes that header out, a name
    // with a semicolon sends it with an empty value, and a User-Agent in the list replaces the
    // client's own.
    request.headers = {"Expect:",    "Accept:",    "X-Empty;",
                       "X-Tag: one", "X-Tag: two", "User-Agent: Given/2"};
    EXPECT_EQ(http_request(request).status, 201);
    const std::string head = server.requests().front();
    EXPECT_THAT(head, Not(HasSubstr("Expect")));
    EXPECT_THAT(head, Not(HasSubstr("\r\nAccept:")));
    EXPECT_THAT(head, HasSubstr("\r\nX-Empty:"));
    // The two X-Tag values may arrive as two lines or joined in one, so the checks ask only that
    // both are there.
    EXPECT_THAT(head, HasSubstr("X-Tag: one"));
    EXPECT_THAT(head, HasSubstr("two"));
    EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: Given/2\r\n"));
    // Parchway is the default agent's name; its absence shows that the given one replaced it and
    // was not added beside it.
    EXPECT_THAT(head, Not(HasSubstr("Parchway")));
    EXPECT_EQ(server.bodies().front(), request.body);

    // A blank inside the method would split the request line. The request is otherwise the one
    // that just succeeded, so the method alone is what makes it fail at setup.
    request.method = "GET BAD";
    EXPECT_EQ(failure_of(request).step, HttpStep::setup);
}

// As libcurl does: the method stays on every hop, the body goes on through 307 and 308 only.
TEST(WinHttpClient, ARedirectKeepsTheMethodAndTheBodyOnlyWhereLibcurlDoes) {
    WinsockServer server;
    server.route("/done", http_answer("200 OK", "arrived"));
    // The status of the redirect, and whether the body is sent again to the new address.
    const std::pair<int, bool> cases[] = {
        {301, false}, {302, false}, {303, false}, {307, true}, {308, true}};
    for (const auto& [code, keeps_body] : cases) {
        const std::string from = "/from" + std::to_string(code);
        server.route(from, http_answer(std::to_string(code) + " Moved", "", "Location: /done\r\n"));
        HttpRequest request = get(server.url(from));
        request.method = "PUT";
        request.body = "the book";
        request.max_redirects = 1;
        // Taken for each case because the list is shared: a hop adds two requests, the first
        // address and /done. The last entry is then the one after the redirect, which the method
        // and body checks look at.
        const std::size_t before = server.requests().size();
        EXPECT_EQ(http_request(request).body, "arrived") << code;
        ASSERT_EQ(server.requests().size(), before + 2) << code;
        // The blank after the path makes sure that the target ends there.
        EXPECT_THAT(server.requests().back(), StartsWith("PUT /done ")) << code;
        EXPECT_EQ(server.bodies().back(), keeps_body ? "the book" : "") << code;
    }
}

TEST(WinHttpClient, CredentialsGivenGoToTheFirstServerOnly) {
    WinsockServer server;
    WinsockServer other;
    other.route("/done", http_answer("200 OK", "elsewhere"));
    server.route("/done", http_answer("200 OK", "here"));
    server.route("/same", http_answer("302 Found", "", "Location: /done\r\n"));
    server.route("/away", http_answer("302 Found", "", "Location: " + other.url("/done") + "\r\n"));
    // /same stays on the first server and /away leads to the other. The result is not looked at,
    // but a failure would throw and so fail the test.
    for (const char* path : {"/same", "/away"}) {
        HttpRequest request = get(server.url(path));
        request.method = "PROPFIND";
        request.headers = {"Authorization: Basic YWw6cHc=", "Cookie: s=1", "Depth: 0"};
        request.max_redirects = 1;
        http_request(request);
    }
    // Two requests from /same and one from /away. All three must carry the credentials, so a
    // redirect within the server keeps them; only the hop to the other server loses them, while an
    // ordinary header such as Depth goes along.
    ASSERT_EQ(server.requests().size(), 3u);
    for (const std::string& head : server.requests()) {
        EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Basic YWw6cHc=\r\n"));
        EXPECT_THAT(head, HasSubstr("\r\nCookie: s=1\r\n"));
    }
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_THAT(other.requests().front(), StartsWith("PROPFIND /done "));
    EXPECT_THAT(other.requests().front(), HasSubstr("\r\nDepth: 0\r\n"));
    EXPECT_THAT(other.requests().front(), Not(HasSubstr("Authorization")));
    EXPECT_THAT(other.requests().front(), Not(HasSubstr("Cookie")));
}

TEST(WinHttpClient, FollowsRedirectsUpToTheLimitAndKeepsOnlyTheLastBody) {
    WinsockServer server;
    server.route("/old", http_answer("301 Moved Permanently", "moved",
                                     "Location: " + server.url("/dir/moved") + "\r\n"));
    // Relative to /dir/: resolved here, since WinHTTP follows nothing itself.
    server.route("/dir/moved",
                 http_answer("302 Found", "again", "Location: parchway.html?v=2\r\n"));
    // "parchway.html?v=2" taken relative to /dir/moved gives this path: the last segment is
    // replaced and the query kept. Only this answer has a Date, so the date checked below can come
    // from nowhere else.
    server.route("/dir/parchway.html?v=2",
                 http_answer("200 OK", "the page", "Date: Mon, 14 Dec 2026 16:00:00 GMT\r\n"));
    HttpRequest request = get(server.url("/old"));
    request.max_redirects = 2;
    const HttpResponse followed = http_request(request);
    EXPECT_EQ(followed.body, "the page");
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.date, "Mon, 14 Dec 2026 16:00:00 GMT");
    EXPECT_EQ(server.requests().size(), 3u);

    // The same chain of two redirects with room for one: the second is a failure, not an answer
    // handed back.
    request.max_redirects = 1;
    const Failure short_one = failure_of(request);
    EXPECT_EQ(short_one.step, HttpStep::redirect);
    EXPECT_THAT(short_one.text, StartsWith("redirect failed: "));

    // None allowed: the redirect itself is the answer.
    request.max_redirects = 0;
    const HttpResponse first = http_request(request);
    EXPECT_EQ(first.status, 301);
    EXPECT_EQ(first.body, "moved");
}

TEST(WinHttpClient, EachFailureNamesItsStep) {
    WinsockServer server;
    server.route("/loop", http_answer("302 Found", "", "Location: /loop\r\n"));
    server.route("/ftp",
                 http_answer("302 Found", "", "Location: ftp://127.0.0.1/parchway.html\r\n"));
    server.route("/file", http_answer("301 Moved", "", "Location: file:///C:/page.html\r\n"));
    server.route("/broken", http_answer("500 Internal Server Error", "oops"));
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/page";

    // redirect_target stays empty unless a hop was refused for where it leads. Running out of
    // redirects, as /loop does, also fails at the redirect step but names no target.
    struct Case {
        std::string url;
        HttpStep step;
        std::string text_start;
        std::string text_part;
        std::string redirect_target = "";
    };
    const Case cases[] = {
        {server.url("/missing"), HttpStep::status, "the server answered HTTP 404 for ",
         server.url("/missing")},
        {server.url("/broken"), HttpStep::status, "the server answered HTTP 500 for ",
         server.url("/broken")},
        {server.url("/loop"), HttpStep::redirect, "redirect failed: ", "redirect"},
        {server.url("/ftp"), HttpStep::redirect, "redirect refused: to ftp://", "parchway.html",
         "ftp://127.0.0.1/parchway.html"},
        {server.url("/file"), HttpStep::redirect, "redirect refused: to file:", "page.html",
         "file:///C:/page.html"},
        {closed, HttpStep::connect, "cannot connect: ", "error 12029"},
        {"ftp://127.0.0.1/parchway.html", HttpStep::address, "bad address: ", "ftp"},
        {"http://[bad", HttpStep::address, "bad address: ", "URL"},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(c.url);
        // For /loop this means the first request and ten followed redirects, the 11 in the count
        // at the end. /missing and /broken make the 2, and /ftp and /file one each. The closed
        // port and the two bad addresses never reach this server.
        request.max_redirects = 10;
        // Asking for success is what makes 404 and 500 count as failures, since http_request()
        // hands them back as answers.
        const Failure f = failure_of(request, true);
        EXPECT_EQ(f.step, c.step) << c.url << ": " << f.text;
        EXPECT_THAT(f.text, StartsWith(c.text_start)) << c.url;
        EXPECT_THAT(f.text, HasSubstr(c.text_part)) << c.url;
        EXPECT_EQ(f.redirect_target, c.redirect_target) << c.url;
    }
    // The refused hops were never asked for; the loop stopped at its limit.
    EXPECT_EQ(server.requests().size(), 2u + 11u + 1u + 1u);
}

// A server that takes the connection and then says nothing was reached: the failure names what
// did not come (the answer to the TLS handshake, or to the request) and the bound that ran out.
TEST(WinHttpClient, AServerThatTakesTheConnectionAndNeverAnswersIsNotCalledUnreachable) {
    WinsockServer server;
    // It reads a request's head to its end, which a TLS handshake never sends; and it answers
    // this one only when the test is long over.
    server.route("/dav/", CannedAnswer{{"", http_answer("200 OK", "late")}, 60s});
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        std::string text;
        bool stalled;
    };
    const Case cases[] = {
        {"https://127.0.0.1:" + port + "/dav/",
         "timed out: the server took the connection but sent no answer within 500 ms", false},
        {server.url("/dav/"), "timed out: no data for 500 ms", true},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(c.url);
        // Both cases run on the wait limit here, the TLS one too, while the connect limit stays at
        // the 4 s that get() sets. The 3 s check would catch a handshake left to that longer
        // bound.
        request.wait_limit = 500ms;
        const auto started = Clock::now();
        const Failure f = failure_of(request);
        EXPECT_LT(Clock::now() - started, 3s) << c.url;
        EXPECT_EQ(f.step, HttpStep::timed_out) << c.url;
        EXPECT_EQ(f.text, c.text) << c.url;
        EXPECT_EQ(f.stalled, c.stalled) << c.url;
    }
}

TEST(WinHttpClient, ACaFileIsRefusedSinceTheSystemStoreDecides) {
    HttpRequest request = get("https://127.0.0.1:1/page");
    // The file need not exist: the step is setup, not connect or TLS, so the request is turned
    // down for having the field set at all, rather than sent with the setting ignored.
    request.ca_file = "C:\\authority.pem";
    const Failure f = failure_of(request);
    EXPECT_EQ(f.step, HttpStep::setup);
    EXPECT_THAT(f.text, HasSubstr("certificate store"));
}

TEST(WinHttpClient, BodyAboveTheCapIsRefusedAtTheCapExactlyIsNot) {
    WinsockServer server;
    // Sent in pieces, so the cap is met while reading rather than from the announced length.
    server.route("/big", slow_answer(std::string(5000, 'x'), 1000, 1ms));
    HttpRequest request = get(server.url("/big"));
    // Four pieces bring 4000 bytes, and the fifth passes the cap by one. The same body is then
    // accepted with a cap of exactly 5000.
    request.max_body = 4999;
    const Failure f = failure_of(request);
    EXPECT_EQ(f.step, HttpStep::too_large);
    EXPECT_EQ(f.text, "too large: the body is larger than 4999 bytes");
    request.max_body = 5000;
    EXPECT_EQ(http_request(request).body.size(), 5000u);
}

TEST(WinHttpClient, APauseLongerThanTheWaitLimitFailsASteadyTransferIsLetFinish) {
    WinsockServer server;
    // The first 1000 bytes arrive, then nothing for 2.5 s, so this stall falls in the middle of
    // the body.
    server.route("/stall", slow_answer(std::string(2000, 'x'), 1000, 2500ms));
    // Accepted, then nothing at all: the wait for the head is bounded the same way.
    server.route("/silent", CannedAnswer{{"", http_answer("200 OK", "late")}, 2500ms});
    // 13 pieces 200 ms apart, each pause a fifth of the limit used below.
    server.route("/steady", slow_answer(std::string(1300, 'y'), 100, 200ms));

    for (const char* path : {"/stall", "/silent"}) {
        HttpRequest request = get(server.url(path));
        request.wait_limit = 1000ms;
        const auto started = Clock::now();
        const Failure f = failure_of(request);
        // Below the 2.5 s after which the server goes on, so the failure must have come from the 1
        // s limit and not from what the server sent next.
        EXPECT_LT(Clock::now() - started, 2400ms) << path;
        EXPECT_EQ(f.step, HttpStep::timed_out) << path << ": " << f.text;
        EXPECT_TRUE(f.stalled) << path;
        EXPECT_EQ(f.text, "timed out: no data for 1 s") << path;
    }

    // About 2.6 s in all against 1 s for each wait: that bound is not one on the whole.
    HttpRequest request = get(server.url("/steady"));
    request.wait_limit = 1000ms;
    const auto started = Clock::now();
    EXPECT_EQ(http_request(request).body, std::string(1300, 'y'));
    // Shows that the transfer really outlasted the 1 s limit; a quicker one would pass without
    // testing anything.
    EXPECT_GE(Clock::now() - started, 1500ms);
}

TEST(WinHttpClient, AnUploadTheServerStopsTakingFailsAfterTheWaitLimit) {
    WinsockServer server;
    // Never read: once the sockets' buffers are full, every further send waits.
    server.route("/full", CannedAnswer{{"", http_answer("201 Created", "")}, 5000ms, false});
    HttpRequest request = get(server.url("/full"));
    request.method = "PUT";
    // 48 MiB, to be far more than the buffers on both sides can hold, so that the sending itself
    // comes to a stop.
    request.body = std::string(48u << 20, 'b');
    request.wait_limit = 1000ms;
    const auto started = Clock::now();
    const Failure f = failure_of(request);
    // The server would answer after 5 s, so an end before 4.5 s is the client's own doing. A send
    // that makes no progress counts as a stall just as a missing answer does.
    EXPECT_LT(Clock::now() - started, 4500ms);
    EXPECT_EQ(f.step, HttpStep::timed_out) << f.text;
    EXPECT_TRUE(f.stalled);
    EXPECT_EQ(f.text, "timed out: no data for 1 s");
}

TEST(WinHttpClient, TheTotalBoundEndsEvenASteadyTransfer) {
    WinsockServer server;
    // 30 pieces at 200 ms would need about 6 s. No pause reaches the 1 s wait limit, so the 1.5 s
    // total limit is the only one that can end it, and stalled must stay false.
    server.route("/steady", slow_answer(std::string(3000, 'y'), 100, 200ms));
    HttpRequest request = get(server.url("/steady"));
    request.wait_limit = 1000ms;
    request.total_limit = 1500ms;
    const auto started = Clock::now();
    const Failure f = failure_of(request);
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_EQ(f.step, HttpStep::timed_out);
    EXPECT_FALSE(f.stalled);
    EXPECT_EQ(f.text, "timed out: the request took longer than 1500 ms");
}

TEST(WinHttpClient, AProxyGivenIsUsedAndItsRefusalNamedAnEmptyOneIsNone) {
    WinsockServer proxy;
    WinsockServer server;
    server.route("/page", http_answer("200 OK", "direct"));
    // A name no lookup knows: only the proxy can answer for it. (Wine goes straight to
    // loopback addresses whatever the proxy.) Plain HTTP goes to a proxy as the whole address,
    // with or without the default port.
    const std::string far = "http://proxied.invalid/page";
    // Sets the proxy's answer for both spellings of the address, since either may be asked for.
    // Called a second time, it puts the new answer in place of the first.
    const auto answer = [&](const std::string& whole) {
        for (const char* target : {"http://proxied.invalid/page", "http://proxied.invalid:80/page"})
            proxy.route(target, whole);
    };
    answer(http_answer("200 OK", "through"));
    HttpRequest request = get(far);
    // The proxy here is an ordinary test server whose routes are whole addresses.
    request.proxy = proxy.url("");
    EXPECT_EQ(http_request(request).body, "through");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_THAT(proxy.requests().front(), StartsWith("GET http://proxied.invalid"));

    answer(http_answer("407 Proxy Authentication Required", "",
                       "Proxy-Authenticate: Basic realm=\"x\"\r\n"));
    // The 407 is reported as the proxy's refusal even though failure_of() is not asked for
    // success: unlike a 404, it is not handed back as an answer.
    const Failure refused = failure_of(request);
    EXPECT_EQ(refused.step, HttpStep::proxy) << refused.text;
    EXPECT_EQ(refused.proxy_status, 407);
    EXPECT_EQ(refused.text, "proxy refused: HTTP 407");

    // An empty proxy is none: straight to the server.
    request.url = server.url("/page");
    request.proxy = std::string();
    EXPECT_EQ(http_request(request).body, "direct");
    // One request that went through and one refused. The refusal was not tried again, and the
    // direct request did not pass here.
    EXPECT_EQ(proxy.requests().size(), 2u);
}

}  // namespace
}  // namespace parchway
