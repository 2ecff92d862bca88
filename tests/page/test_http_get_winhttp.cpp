// The page download on WinHTTP: the same skip lines as on Linux, for the update check to show.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page/http_get.hpp"
#include "tests/net/winsock_server.hpp"

namespace parchway {
namespace {

using ::testing::HasSubstr;
using testing::http_answer;
using testing::slow_answer;
using testing::WinsockServer;
using namespace std::chrono_literals;

// Runs http_get against a server that each test creates and checks the body it returns or the
// message it throws. Routes are set first and the addresses are then built with url(). failure_of
// turns an exception into its text, so a table of cases can compare plain strings. The limits in
// the options are small, so that passing one takes seconds at most.
std::string failure_of(const std::string& url, const HttpOptions& options = {}) {
    try {
        http_get(url, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Matches none of the expected lines, so a download that wrongly succeeds fails its case.
    return "(no failure)";
}

TEST(HttpGetWinHttp, FollowsRedirectsAndGivesTheBody) {
    WinsockServer server;
    server.route("/latest", http_answer("302 Found", "", "Location: /download/parchway.html\r\n"));
    server.route("/download/parchway.html", http_answer("200 OK", "<html>the page</html>"));
    EXPECT_EQ(http_get(server.url("/latest")), "<html>the page</html>");
}

TEST(HttpGetWinHttp, EachFailureGivesItsSkipLine) {
    WinsockServer server;
    server.route("/big", slow_answer(std::string(5000, 'x'), 1000, 1ms));
    // The 2500 ms pause exceeds both limits below, but the wait limit of 1000 ms runs out first,
    // so the expected line speaks of 1 s without data and not of 2 s in total.
    server.route("/stall", slow_answer(std::string(2000, 'x'), 1000, 2500ms));
    server.route("/ftp", http_answer("302 Found", "", "Location: ftp://127.0.0.1/page\r\n"));
    // Each pause under the wait limit, a minute for the whole.
    server.route("/trickle", slow_answer(std::string(200, 'x'), 1, 300ms));
    HttpOptions options;
    options.wait_limit = 1000ms;
    options.total_limit = 2000ms;
    options.max_body = 4096;

    struct Case {
        std::string url;
        std::string line;
    };
    const Case cases[] = {
        {server.url("/big"), "the page at " + server.url("/big") + " is larger than 4096 bytes"},
        {server.url("/stall"), "no data from " + server.url("/stall") + " for 1 s"},
        {server.url("/missing"), "the server answered HTTP 404 for " + server.url("/missing")},
        {server.url("/trickle"),
         "the page at " + server.url("/trickle") + " took longer than 2 s to arrive"},
        {server.url("/ftp"), "redirect refused: to ftp://127.0.0.1/page"},
        {"", "no address to download the page from"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.url, options), c.line) << c.url;

    // A CA file cannot be honoured here: said so rather than ignored.
    options.ca_file = "C:\\authority.pem";
    // Without the CA file this address fails for its size, as in the table, so the different text
    // shows that the option itself was refused.
    EXPECT_THAT(failure_of(server.url("/big"), options), HasSubstr("certificate store"));
}

}  // namespace
}  // namespace parchway
