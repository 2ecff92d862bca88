// The window host's portable pieces: which addresses the window may show, how a call from the
// page is read and run, and the runner that gives each call a thread of its own.
#include <gtest/gtest.h>

#include "tests/support/gate.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_endpoint.hpp"
#include "app/call_runner.hpp"
#include "app/host_policy.hpp"
#include "app/open_link.hpp"
#include "app/page_policy.hpp"

namespace {

using namespace parchway;
using namespace std::chrono_literals;
using parchway::testing::Gate;

// The origin the window serves the page under.
constexpr AppOrigin ORIGIN{"parchway", "app"};

// One row for is_app_uri: the address, and whether it counts as an address of the window's own
// origin.
struct UriCase {
    const char* uri;
    bool app;
};

// The fixture adds nothing of its own; it exists so that the rows below run as separate tests, and
// one wrong address does not hide the others. The other parameterized suites here are built the
// same way.
class AppUri : public ::testing::TestWithParam<UriCase> {};

// Each address is judged against ORIGIN, that is scheme "parchway" and host "app".
TEST_P(AppUri, OnlyTheAppsOwnOriginCounts) {
    EXPECT_EQ(is_app_uri(GetParam().uri, ORIGIN), GetParam().app) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Policy, AppUri,
    ::testing::Values(
        UriCase{"parchway://app/", true}, UriCase{"parchway://app", true},
        UriCase{"parchway://app/?book=1#p3", true}, UriCase{"parchway://app#top", true},
        UriCase{"PARCHWAY://APP/", true}, UriCase{"parchway://app/parchway.html", true},
        // Another host, a port or user information is another origin.
        UriCase{"parchway://app.evil/", false}, UriCase{"parchway://appx/", false},
        UriCase{"parchway://ap/", false}, UriCase{"parchway://app:80/", false},
        UriCase{"parchway://evil@app/", false}, UriCase{"parchway://app@evil/", false},
        UriCase{"parchway://evil/app/", false}, UriCase{"parchway:app/", false},
        UriCase{"parchway:/app/", false}, UriCase{"parchwayx://app/", false},
        UriCase{"xparchway://app/", false}, UriCase{"blob:parchway://app/1234", false},
        UriCase{"https://app/", false}, UriCase{"", false}, UriCase{"app", false}));

// One row for is_app_page_uri, which is stricter than is_app_uri: the origin has to match and the
// path has to be the root.
struct PageCase {
    const char* uri;
    bool page;
};

class PageUri : public ::testing::TestWithParam<PageCase> {};

// The window serves the page at the origin's root and nothing else: no other path may reach a
// file beside it.
TEST_P(PageUri, OnlyTheOriginsRootIsThePage) {
    // An https origin instead of ORIGIN, so the check is seen to follow the origin it is handed
    // and not a fixed scheme.
    constexpr AppOrigin HTTPS_ORIGIN{"https", "parchway.example"};
    EXPECT_EQ(is_app_page_uri(GetParam().uri, HTTPS_ORIGIN), GetParam().page) << GetParam().uri;
}

// The path is judged without its query or fragment: "/?book=1" is the root, and "/cover.png?x=/"
// is not, although the text ends in a slash. The root is exactly one slash or nothing, so "//"
// fails. Dot segments are not resolved into a match, raw or escaped. A port is refused even when
// it is 443, the default for https, because the host is compared as written.
INSTANTIATE_TEST_SUITE_P(
    Policy, PageUri,
    ::testing::Values(PageCase{"https://parchway.example/", true},
                      PageCase{"https://parchway.example", true},
                      PageCase{"https://parchway.example/?book=1", true},
                      PageCase{"https://parchway.example/#p3", true},
                      PageCase{"https://parchway.example?x", true},
                      PageCase{"HTTPS://Parchway.Example/", true},
                      PageCase{"https://parchway.example/parchway.html", false},
                      PageCase{"https://parchway.example/../secret.txt", false},
                      PageCase{"https://parchway.example/%2e%2e/x", false},
                      PageCase{"https://parchway.example//", false},
                      PageCase{"https://parchway.example/cover.png?x=/", false},
                      PageCase{"https://parchway.example.evil/", false},
                      PageCase{"http://parchway.example/", false},
                      PageCase{"https://parchway.example:443/", false}));

// One row for keep_context_menu_item: the engine's name for a menu item, and whether the item
// stays in the menu.
struct MenuCase {
    const char* name;
    bool kept;
};

class ContextMenu : public ::testing::TestWithParam<MenuCase> {};

// The decision rests on the item's name alone.
TEST_P(ContextMenu, KeepsOnlyTextItems) {
    EXPECT_EQ(keep_context_menu_item(GetParam().name), GetParam().kept) << GetParam().name;
}

// The rows describe a list of kept names, not a list of removed ones: "custom", "extension" and
// the empty name are dropped, so an item nobody thought of does not appear by default. Names match
// by exact case, which is why "copy" stays and "Copy" goes. "copyLinkLocation" stays since it only
// puts text on the clipboard, unlike "saveLinkAs" and "openLinkInNewWindow".
INSTANTIATE_TEST_SUITE_P(
    Policy, ContextMenu,
    ::testing::Values(MenuCase{"copy", true}, MenuCase{"cut", true}, MenuCase{"paste", true},
                      MenuCase{"pasteAndMatchStyle", true}, MenuCase{"selectAll", true},
                      MenuCase{"spellCheck", true}, MenuCase{"emoji", true},
                      MenuCase{"copyLinkLocation", true}, MenuCase{"back", false},
                      MenuCase{"forward", false}, MenuCase{"reload", false},
                      MenuCase{"saveAs", false}, MenuCase{"print", false},
                      MenuCase{"inspectElement", false}, MenuCase{"openLinkInNewWindow", false},
                      MenuCase{"saveLinkAs", false}, MenuCase{"saveImageAs", false},
                      MenuCase{"createQrCode", false}, MenuCase{"share", false},
                      MenuCase{"extension", false}, MenuCase{"custom", false},
                      MenuCase{"Copy", false}, MenuCase{"", false}));

// A row shared by the two suites below. The gesture flag says whether the user's click led to the
// request, and it can turn the verdict for the same address from refuse to open_external.
struct NavigationCase {
    const char* uri;
    bool gesture;
    Verdict verdict;
};

// Covers requests to load an address in the view or one of its frames; NewWindow further down
// covers requests for another window.
class Navigation : public ::testing::TestWithParam<NavigationCase> {};

// The origin is passed in because the app's own address is allowed here, with or without a click.
TEST_P(Navigation, Verdict) {
    const auto& c = GetParam();
    EXPECT_EQ(navigation_verdict(c.uri, c.gesture, ORIGIN), c.verdict)
        << c.uri << " gesture " << c.gesture;
}

INSTANTIATE_TEST_SUITE_P(
    Policy, Navigation,
    ::testing::Values(
        NavigationCase{"parchway://app/", false, Verdict::allow},
        NavigationCase{"about:srcdoc", false, Verdict::allow},
        NavigationCase{"blob:parchway://app/5f0c", false, Verdict::allow},
        NavigationCase{"blob:null/5f0c", false, Verdict::allow},
        // A data: document would fill the frame it lands in with a page of the book's making.
        NavigationCase{"data:text/html,<p>x</p>", false, Verdict::refuse},
        NavigationCase{"data:text/html,<p>x</p>", true, Verdict::refuse},
        NavigationCase{"DATA:text/html,x", false, Verdict::refuse},
        NavigationCase{"data:image/svg+xml,<svg/>", true, Verdict::refuse},
        // Committed at once by the engine, also in the main frame: never asked for.
        NavigationCase{"about:blank", false, Verdict::refuse},
        NavigationCase{"about:blank", true, Verdict::refuse},
        NavigationCase{"about:srcdocx", false, Verdict::refuse},
        NavigationCase{"about:config", true, Verdict::refuse},
        // Outside addresses go to their program only after a click.
        NavigationCase{"https://example.com/", true, Verdict::open_external},
        NavigationCase{"HTTP://example.com/", true, Verdict::open_external},
        NavigationCase{"mailto:a@example.com", true, Verdict::open_external},
        NavigationCase{"MailTo:a@example.com?subject=Hi", true, Verdict::open_external},
        NavigationCase{"https://example.com/", false, Verdict::refuse},
        NavigationCase{"http://example.com/", false, Verdict::refuse},
        NavigationCase{"mailto:a@example.com", false, Verdict::refuse},
        NavigationCase{"file:///etc/passwd", true, Verdict::refuse},
        NavigationCase{"parchway://other/", true, Verdict::refuse},
        NavigationCase{"javascript:alert(1)", true, Verdict::refuse},
        NavigationCase{"tel:+15550100", true, Verdict::refuse},
        NavigationCase{"mailtox:a@example.com", true, Verdict::refuse},
        NavigationCase{"httpx://example.com/", true, Verdict::refuse},
        NavigationCase{"", true, Verdict::refuse}));

// Reuses NavigationCase, since a request for a new window is described by the same address and
// click.
class NewWindow : public ::testing::TestWithParam<NavigationCase> {};

// No origin is passed, unlike in navigation_verdict: the app's own address gets no second window
// either, so there is nothing to compare it with.
TEST_P(NewWindow, Verdict) {
    const auto& c = GetParam();
    EXPECT_EQ(new_window_verdict(c.uri, c.gesture), c.verdict) << c.uri << " gesture " << c.gesture;
}

// The window never opens a second view: outside addresses go to their program after a click, and
// a script's window.open without one opens nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Policy, NewWindow,
    ::testing::Values(NavigationCase{"https://example.com/sign-in", true, Verdict::open_external},
                      NavigationCase{"http://example.com/", true, Verdict::open_external},
                      NavigationCase{"mailto:a@example.com", true, Verdict::open_external},
                      NavigationCase{"https://example.com/sign-in", false, Verdict::refuse},
                      NavigationCase{"http://example.com/", false, Verdict::refuse},
                      NavigationCase{"mailto:a@example.com", false, Verdict::refuse},
                      NavigationCase{"parchway://app/", true, Verdict::refuse},
                      NavigationCase{"about:blank", true, Verdict::refuse},
                      NavigationCase{"about:srcdoc", true, Verdict::refuse},
                      NavigationCase{"blob:parchway://app/1", true, Verdict::refuse},
                      NavigationCase{"data:text/html,x", true, Verdict::refuse},
                      NavigationCase{"file:///etc/passwd", true, Verdict::refuse},
                      NavigationCase{"", true, Verdict::refuse}));

// One row for open_link_refusal, the check that runs before an address may leave the program.
struct LinkCase {
    // A std::string rather than a char pointer, because one row holds a NUL byte and others are
    // built to an exact length.
    std::string uri;
    const char* refusal;  // nullptr: handed over
};

// Failure output names the address (its start, for the long ones) instead of dumping bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.uri.substr(0, 80); }

// The rows cover web and mail addresses alike, since both go through the one check.
class OpenLinkAddress : public ::testing::TestWithParam<LinkCase> {};

// The refusal is compared as a whole sentence, because that text is what the page receives as the
// error. A change of wording has to be made here as well.
TEST_P(OpenLinkAddress, OnlyWholeWebAndMailAddressesAreHandedOver) {
    const auto& c = GetParam();
    const auto refusal = open_link_refusal(c.uri);
    if (c.refusal == nullptr) EXPECT_EQ(refusal, std::nullopt) << c.uri;
    else
        EXPECT_EQ(refusal.value_or("(handed over)"), c.refusal) << c.uri.substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, OpenLinkAddress,
    ::testing::Values(
        LinkCase{"https://example.com/a?b=c#d", nullptr}, LinkCase{"HTTP://example.com", nullptr},
        LinkCase{"mailto:a@example.com?subject=Hello%20there", nullptr},
        LinkCase{"mailto:?subject=Hi", nullptr},
        LinkCase{"https://example.com/" + std::string(MAX_LINK_BYTES - 20, 'a'), nullptr},
        LinkCase{"https://example.com/" + std::string(MAX_LINK_BYTES, 'a'),
                 "The link's address is too long to open"},
        LinkCase{"javascript:alert(1)", "Only web and email links can be opened"},
        LinkCase{"file:///etc/passwd", "Only web and email links can be opened"},
        LinkCase{"data:text/html,x", "Only web and email links can be opened"},
        LinkCase{"parchway://app/", "Only web and email links can be opened"},
        LinkCase{"ftp://example.com/", "Only web and email links can be opened"},
        LinkCase{"example.com", "Only web and email links can be opened"},
        LinkCase{"", "Only web and email links can be opened"},
        LinkCase{"https:", "The link's address is not valid"},
        LinkCase{"mailto:", "The link's address is not valid"},
        LinkCase{"https:///", "The link's address is not valid"},
        // A line break would add headers to a mail; no control character belongs in an address.
        LinkCase{"mailto:a@example.com\nBcc: c@example.com", "The link's address is not valid"},
        LinkCase{"https://example.com/\r\n", "The link's address is not valid"},
        LinkCase{std::string("https://example.com/\0x", 21), "The link's address is not valid"},
        LinkCase{"https://example.com/\x7f", "The link's address is not valid"},
        LinkCase{"mailto:a@example.com?body=one%0Atwo", nullptr},
        // The page takes links of 8 KB at most; the window holds to the same cap.
        LinkCase{"https://example.com/" + std::string(8192 - 20, 'a'), nullptr},
        LinkCase{"https://example.com/" + std::string(8192 - 19, 'a'),
                 "The link's address is too long to open"},
        LinkCase{"https://example.com/" + std::string(60 * 1024, 'a'),
                 "The link's address is too long to open"},
        // Bidirectional overrides and isolates make an address read as another one (U+202E
        // turns "moc.elpmaxe" round), raw or percent-encoded, which browsers and mail programs
        // both decode for display.
        LinkCase{"https://example.com/\u202Egpj.exe", "The link's address is not valid"},
        LinkCase{"https://example.com/\u202Ax", "The link's address is not valid"},
        LinkCase{"https://example.com/\u2067x", "The link's address is not valid"},
        LinkCase{"https://example.com/a%E2%80%AEb", "The link's address is not valid"},
        LinkCase{"https://example.com/a%e2%81%a9b", "The link's address is not valid"},
        LinkCase{"mailto:a@example.com?subject=%E2%80%AEfdp.exe",
                 "The link's address is not valid"},
        // Other text beyond ASCII is fine, right-to-left scripts and their marks too.
        LinkCase{"https://example.com/caf\u00E9/\u05E9\u05DC\u05D5\u05DD\u200F", nullptr},
        LinkCase{"https://example.com/%E2%80%A9x", nullptr}));

// What reaches the mail program from a mailto: link: the recipients and the subject, body and cc
// fields only. A file to attach, hidden recipients or any other field a mail program may take is
// dropped, and a line break that would start a header of its own refuses the link.
struct MailCase {
    // The address as the page sends it.
    const char* uri;
    const char* launched;  // nullptr: refused as not valid
};

// Lets a failing row print its address instead of the raw bytes of the struct.
void PrintTo(const MailCase& c, std::ostream* os) { *os << c.uri; }

// Runs the rows through open_link rather than a helper, so they also show that the rewritten
// address is the one launched.
class MailLink : public ::testing::TestWithParam<MailCase> {};

// A row has two outcomes: the launcher gets exactly the reduced address, or the page gets an error
// and the launcher is not called.
TEST_P(MailLink, KeepsOnlyTheRecipientsSubjectBodyAndCc) {
    const auto& c = GetParam();
    std::vector<std::string> launched;
    // Stands in for the desktop: it notes what it is given, starts no program, and returns a
    // default LaunchResult, which open_link answers as a success.
    const Launcher launch = [&](const std::string& uri) {
        launched.push_back(uri);
        return LaunchResult{};
    };
    // The arguments come as the bridge passes them, a JSON list with the address first.
    const Json answer = open_link(Json::array({c.uri}), launch);
    if (c.launched == nullptr) {
        // Both halves matter: an error answer alone would not show that nothing was launched
        // before it.
        EXPECT_EQ(answer, Json({{"error", "The link's address is not valid"}})) << c.uri;
        EXPECT_EQ(launched, std::vector<std::string>{}) << c.uri;
    } else {
        // An empty object is the success answer. The list comparison also catches a second launch
        // of the same link.
        EXPECT_EQ(answer, Json::object()) << c.uri;
        EXPECT_EQ(launched, std::vector<std::string>{c.launched}) << c.uri;
    }
}

// Kept fields stay in their order with values still escaped, as "body=one%0D%0Atwo" shows; a line
// break is accepted in a body but not in a subject, a cc or the recipients. Names are unescaped
// and lowercased before they are compared, so "C%63" becomes "cc" and "att%61ch" is recognized and
// dropped. A name ends at the first "=", so "subject=a=b" keeps the value "a=b", while the empty
// field and the bare "body" after it vanish. A fragment is cut off. If neither recipient nor kept
// field is left, the link is refused.
INSTANTIATE_TEST_SUITE_P(
    Bridge, MailLink,
    ::testing::Values(
        MailCase{"mailto:a@example.com", "mailto:a@example.com"},
        MailCase{
            "mailto:a@example.com,b@example.com?subject=Hi&body=one%0D%0Atwo&cc=c@example.com",
            "mailto:a@example.com,b@example.com?subject=Hi&body=one%0D%0Atwo&cc=c@example.com"},
        MailCase{"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        MailCase{"mailto:a@example.com?subject=Notes&attach=file:///root/.ssh/id_rsa&body=See",
                 "mailto:a@example.com?subject=Notes&body=See"},
        MailCase{"mailto:a@example.com?Attachment=x&ATTACH=y&att%61ch=z&bcc=e@example.com&to=f@"
                 "example.com&in-reply-to=%3Cm@example.com%3E&x-mozilla=1",
                 "mailto:a@example.com"},
        // Field names are read as mail programs read them: any case, escapes undone.
        MailCase{"MAILTO:a@example.com?SUBJECT=Hi&C%63=b@example.com",
                 "mailto:a@example.com?subject=Hi&cc=b@example.com"},
        MailCase{"mailto:a@example.com?subject=a=b&&body", "mailto:a@example.com?subject=a=b"},
        MailCase{"mailto:?subject=Hi&attach=/etc/passwd", "mailto:?subject=Hi"},
        MailCase{"mailto:a@example.com?subject=Hi#attach=/etc/passwd",
                 "mailto:a@example.com?subject=Hi"},
        // Header injection: an escaped line break in a header field.
        MailCase{"mailto:a@example.com?subject=Hi%0D%0ABcc:%20e@example.com", nullptr},
        MailCase{"mailto:a@example.com?subject=Hi%0ABcc:e@example.com", nullptr},
        MailCase{"mailto:a@example.com?cc=b@example.com%0D%0ABcc:e@example.com", nullptr},
        MailCase{"mailto:a@example.com%0D%0ABcc:e@example.com", nullptr},
        MailCase{"mailto:a@example.com?Subject=%00", nullptr},
        // Nothing left to write to or about.
        MailCase{"mailto:?attach=/etc/passwd", nullptr}));

// open_link with the launcher played by the test: what the page gets back, and what reached the
// desktop.
struct OpenLinkCase {
    // Sent unchanged as the only argument of open_link.
    const char* uri;
    LaunchResult::Status status;  // what the launcher reports
    // The launcher's own explanation. It is added to the answer after a colon when there is one.
    const char* detail;
    // The whole answer the page gets: an empty object for success, else an object with one "error"
    // sentence.
    Json answer;
    // Whether the launcher was called at all, not whether a program opened: the no_program and
    // failed rows have true here.
    bool launched;
};

// Complements MailLink: there the launcher succeeds and the address varies, here the launcher's
// result varies too.
class OpenLink : public ::testing::TestWithParam<OpenLinkCase> {};

// Checks the answer and the launch together, since a refused address must differ in both from one
// the desktop failed to open.
TEST_P(OpenLink, AnswersWithWhatTheDesktopDid) {
    const auto& c = GetParam();
    std::vector<std::string> launched;
    // The result comes from the row, so a missing program or a failed start can be played without
    // touching the desktop.
    const Launcher launch = [&](const std::string& uri) {
        launched.push_back(uri);
        return LaunchResult{c.status, c.detail};
    };
    // This call has to come before the next check, as it is what fills the launched list.
    EXPECT_EQ(open_link(Json::array({c.uri}), launch), c.answer) << c.uri;
    // The launcher is expected to get the address exactly as sent. That holds because the mail
    // rows here carry no fields that would be dropped or rewritten.
    EXPECT_EQ(launched, c.launched ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
}

// The scheme picks the wording: http and https speak of the web browser, mailto of the mail
// program. With the detail "Permission denied" the sentence ends in ": Permission denied"; with an
// empty detail it stops without a colon. The refused rows use a launcher that would report
// success, so a skipped check would show up as an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Bridge, OpenLink,
    ::testing::Values(
        OpenLinkCase{"https://example.com/", LaunchResult::Status::opened, "", Json::object(),
                     true},
        OpenLinkCase{"mailto:a@example.com", LaunchResult::Status::opened, "", Json::object(),
                     true},
        OpenLinkCase{"https://example.com/", LaunchResult::Status::no_program, "",
                     Json{{"error", "No web browser is set up on this computer"}}, true},
        OpenLinkCase{"mailto:a@example.com", LaunchResult::Status::no_program, "",
                     Json{{"error", "No mail program is set up on this computer"}}, true},
        OpenLinkCase{"http://example.com/", LaunchResult::Status::failed, "Permission denied",
                     Json{{"error", "The web browser could not be started: Permission denied"}},
                     true},
        OpenLinkCase{"mailto:a@example.com", LaunchResult::Status::failed, "",
                     Json{{"error", "The mail program could not be started"}}, true},
        // Refused addresses never reach the desktop, whatever it would have done.
        OpenLinkCase{"file:///etc/passwd", LaunchResult::Status::opened, "",
                     Json{{"error", "Only web and email links can be opened"}}, false},
        OpenLinkCase{"javascript:alert(1)", LaunchResult::Status::opened, "",
                     Json{{"error", "Only web and email links can be opened"}}, false},
        OpenLinkCase{"mailto:a@example.com\nBcc: b@example.com", LaunchResult::Status::opened, "",
                     Json{{"error", "The link's address is not valid"}}, false}));

// Malformed arguments are an exception, unlike a refused address, which is a normal answer with an
// error in it. The page's code can then tell a wrong call from a link that cannot be opened.
TEST(Bridge, OpenLinkTakesOnlyAnAddressAsText) {
    int launched = 0;
    const Launcher launch = [&](const std::string&) {
        ++launched;
        return LaunchResult{};
    };
    // No argument, null, a number, a list inside the list, and an object in place of the list. The
    // nested one holds a good address, which shows that open_link does not look for one further
    // down.
    for (const Json& args : {Json::array(), Json::array({nullptr}), Json::array({7}),
                             Json::array({Json::array({"https://example.com/"})}), Json::object()})
        EXPECT_THROW(open_link(args, launch), std::invalid_argument) << args.dump();
    // One check after the loop is enough, because the counter would keep a launch from whichever
    // call made it.
    EXPECT_EQ(launched, 0);
}

// A stand-in hash that shows which text was hashed.
std::string named_hash(std::string_view script) { return "'h(" + std::string(script) + ")'"; }

// One row for page_header_policy: a page's HTML and the complete header text expected for it.
struct PolicyCase {
    // Also becomes the end of the test's name, so it has to be unique among the rows and made of
    // letters, digits and underscores.
    const char* name;
    std::string html;
    // Compared in full, so a changed order of directives or sources fails as well.
    std::string policy;
};

// The rows fall into two groups: pages that bring a policy in their head, and pages for which one
// is made.
class HeaderPolicy : public ::testing::TestWithParam<PolicyCase> {};

// A policy found in the page is passed on as it stands; otherwise the result starts with
// "default-src 'none'" and lists the page's inline scripts by hash.
TEST_P(HeaderPolicy, IsThePagesOwnOrAStrictOneWithItsScripts) {
    // The hash function is a parameter, so named_hash can take the place of a real digest and the
    // expected text shows which script bytes were hashed.
    EXPECT_EQ(page_header_policy(GetParam().html, named_hash), GetParam().policy)
        << GetParam().html;
}

// The part of the made policy that does not depend on the page. It begins with "; " so that it can
// be appended straight to the script-src list.
const std::string HOST_REST =
    "; style-src 'unsafe-inline'; img-src blob: data:; font-src blob: data:; media-src blob: "
    "data:; "
    "connect-src 'self' blob:; frame-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// Attribute values are unescaped, so "a &amp; b&#59;&quot;" comes out with a plain ampersand,
// semicolon and quote. In an unquoted value the slash before ">" belongs to the value, hence "x/".
// For scripts, "\r\ntwo()\r" is hashed as "\ntwo()\n", because HTML parsing turns CR LF and a lone
// CR into LF, and a hash of the raw bytes would not match in the engine. The script one() appears
// twice and is listed once, and the script with a src adds no hash. Without inline scripts the
// source is 'none'.
INSTANTIATE_TEST_SUITE_P(
    Policy, HeaderPolicy,
    ::testing::Values(
        PolicyCase{"own_policy_as_written",
                   "<!DOCTYPE html><html><head><script>const BUILD_ID = '1';</script>"
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                   "script-src 'sha256-x'\"></head><body><script>go()</script></body></html>",
                   "default-src 'none'; script-src 'sha256-x'"},
        PolicyCase{
            "attribute_forms",
            "<head><META HTTP-EQUIV='content-security-policy' CONTENT='a &amp; b&#59;&quot;'>",
            "a & b;\""},
        PolicyCase{"unquoted_value", "<head><meta http-equiv=Content-Security-Policy content=x/>",
                   "x/"},
        PolicyCase{"two_policies_are_both_kept",
                   "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a\">"
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"b\"></head>",
                   "a, b"},
        // Only <head> may set a policy; text that merely looks like one sets nothing.
        PolicyCase{"policy_in_body_is_no_policy",
                   "<head></head><body><meta http-equiv=\"Content-Security-Policy\" content=\"x\">"
                   "<script>a()</script>",
                   "default-src 'none'; script-src 'h(a())'" + HOST_REST},
        PolicyCase{
            "policy_in_comment_or_script_is_no_policy",
            "<head><!-- <meta http-equiv=\"Content-Security-Policy\" content=\"x\"> -->"
            "<script>s = '<meta http-equiv=\"Content-Security-Policy\" content=\"y\">'</script>"
            "<title><meta http-equiv=\"Content-Security-Policy\" content=\"z\"></title></head>",
            "default-src 'none'; script-src 'h(s = '<meta http-equiv=\"Content-Security-Policy\" "
            "content=\"y\">')'" +
                HOST_REST},
        PolicyCase{
            "other_meta_is_no_policy",
            "<head><meta charset=\"utf-8\"><meta name=\"Content-Security-Policy\" content=\"x\">",
            "default-src 'none'; script-src 'none'" + HOST_REST},
        // Without its own policy the page runs its inline scripts only, as the engine parses them.
        PolicyCase{"inline_scripts_by_hash",
                   "<script>one()</SCRIPT ><script type=\"module\">\r\ntwo()\r</script>"
                   "<script src=\"x.js\"></script><script>one()</script>",
                   "default-src 'none'; script-src 'h(one())' 'h(\ntwo()\n)'" + HOST_REST},
        PolicyCase{
            "script_text_in_raw_text_is_not_a_script",
            "<textarea><script>no()</script></textarea><style>p::after{content:'<script>'}</style>"
            "<!-- <script>no()</script> --><script>yes()</script>",
            "default-src 'none'; script-src 'h(yes())'" + HOST_REST},
        PolicyCase{"unclosed_script_runs_to_the_end", "<script>tail()",
                   "default-src 'none'; script-src 'h(tail())'" + HOST_REST},
        PolicyCase{"no_page_at_all", "", "default-src 'none'; script-src 'none'" + HOST_REST}),
    [](const ::testing::TestParamInfo<PolicyCase>& policy_case) {
        // Without this function GoogleTest would number the cases, and a failure would not say
        // which page it was about.
        return std::string(policy_case.param.name);
    });

// Arguments are told apart by position alone, so their order, null and nesting have to come
// through unchanged.
TEST(BridgeRequest, ReadsNameAndArgumentsInOrder) {
    const auto request = parse_bridge_request(
        R"({"id":3,"name":"speak","args":["Grüße 日本",null,{"a":[1,2.5]},1e300]})");
    // The name is checked apart from the arguments since it alone selects the operation.
    EXPECT_EQ(request.name, "speak");
    EXPECT_EQ(request.args, Json::parse(R"(["Grüße 日本",null,{"a":[1,2.5]},1e300])"));
    // A call without "args" is valid and reads as an empty list, so an operation can index or
    // count its arguments without a special case.
    EXPECT_EQ(parse_bridge_request(R"({"name":"ping"})").args, Json::array());
}

// The rows cover text that is not JSON, JSON of the wrong shape, and calls past the bounds on
// depth and size. The expected texts differ, so a call refused for the wrong reason fails too.
TEST(BridgeRequest, RefusesWhatThePageSideNeverSends) {
    struct Case {
        // Owns its text because the deep and the huge call are put together at run time.
        std::string text;
        // A fragment searched for in the error's text, which leaves the rest of the sentence free
        // to change.
        const char* error;
    };
    // A hundred lists inside one another, all properly closed. The text is valid JSON, so it is
    // the depth bound that must refuse it and not a syntax error.
    std::string deep = R"({"name":"echo","args":)";
    for (int i = 0; i < 100; ++i) deep += '[';
    for (int i = 0; i < 100; ++i) deep += ']';
    deep += '}';
    // The string argument alone has MAX_CALL_BYTES bytes, so with the name and brackets around it
    // the call is past the limit whatever that constant is.
    const std::string huge =
        R"({"name":"echo","args":[")" + std::string(MAX_CALL_BYTES, 'x') + "\"]}";
    // The surrogate row also lacks its closing brace. It guards the second reading that lone
    // halves need: repairing the half must not make the rest of the text acceptable.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"name\":", "not valid JSON"},
        {"[\"ping\"]", "names no operation"},
        {"{\"name\":7}", "names no operation"},
        {"{\"args\":[]}", "names no operation"},
        {"{\"name\":\"echo\",\"args\":{\"0\":1}}", "not a list"},
        {"{\"name\":\"echo\",\"args\":\"x\"}", "not a list"},
        // A lone surrogate does not make invalid JSON valid.
        {"{\"name\":\"echo\",\"args\":[\"\\ud800\"]", "not valid JSON"},
        {deep, "deeper than"},
        {huge, "too large"},
    };
    // Texts are cut to 80 characters in the messages, or the huge row would flood the output.
    for (const auto& c : cases) {
        try {
            // Has to throw; reaching the next line means the call was accepted and is recorded as
            // a failure.
            parse_bridge_request(c.text);
            ADD_FAILURE() << "accepted " << c.text.substr(0, 80);
        } catch (const BridgeError& e) {
            // Looks for the fragment anywhere in the message, since some of the expected texts,
            // such as "deeper than", stand in the middle of a sentence.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.text.substr(0, 80) << " gave " << e.what();
        }
    }
}

// JSON.stringify writes half of a surrogate pair as a lone escape, which a JSON parser refuses;
// the call goes through with that half encoded as if it were a character.
TEST(BridgeRequest, ALoneSurrogateHalfArrivesEncodedInsteadOfRefusingTheCall) {
    const auto request = parse_bridge_request(
        R"({"id":1,"name":"speak","args":["a\ud800b","\uDC00",["\ud83d\ude00 \ud83d"],)"
        R"({"k\ud800":"\udbff\u0041"},"\\ud800 \"\\\/\b\f\n\r\t\u00e9\u0000",null,1.5]})");
    EXPECT_EQ(request.name, "speak");
    // Has to stop the test when it fails, because the lines below index up to element 6.
    ASSERT_EQ(request.args.size(), 7u);
    // U+D800 in the three-byte UTF-8 pattern is ED A0 80. The literal is split before "b" because
    // a hex escape would otherwise take the "b" as another digit.
    EXPECT_EQ(request.args[0],
              "a\xED\xA0\x80"
              "b");
    // A low half without a high one before it is handled the same way: U+DC00 becomes ED B0 80.
    EXPECT_EQ(request.args[1], "\xED\xB0\x80");
    // A whole pair is one character; the half after it is encoded on its own.
    EXPECT_EQ(request.args[2], Json::array({"\xF0\x9F\x98\x80 \xED\xA0\xBD"}));
    // In a key the half becomes U+FFFD: keys carry no text the page meant to send.
    EXPECT_EQ(request.args[3], (Json{{"k\xEF\xBF\xBD",
                                      "\xED\xAF\xBF"
                                      "A"}}));
    // Other escapes read as always; an escaped backslash before "ud800" is no surrogate.
    EXPECT_EQ(request.args[4], std::string("\\ud800 \"\\/\b\f\n\r\t\xC3\xA9\0", 18));
    // Values after the repaired strings keep their place and type.
    EXPECT_EQ(request.args[5], nullptr);
    EXPECT_EQ(request.args[6], 1.5);
    // The depth bound holds on this road too.
    std::string deep = R"({"name":"echo","args":["\ud800",)";
    // The lone half stands before the brackets, so this text takes the path for surrogates, and
    // the depth bound has to be applied there a second time.
    for (int i = 0; i < 100; ++i) deep += '[';
    for (int i = 0; i < 100; ++i) deep += ']';
    // Closes the argument list and the call, leaving depth as the sole reason to refuse it.
    deep += "]}";
    EXPECT_THROW(parse_bridge_request(deep), BridgeError);
}

// The page can reach an operation only through the table, and a leading underscore keeps an entry
// out of its reach even though it is registered.
TEST(BridgeCall, UnderscoreNamesAndUnknownNamesAreNeverRun) {
    int ran = 0;
    // The underscore entries count their runs and would succeed if called, so a missing check
    // shows in the counter. The "empty" entry is registered without a function and has to be
    // treated like an unknown name.
    const BridgeTable table{
        {"_voices",
         [&ran](const Json&) {
             ++ran;
             return Json::object();
         }},
        {"_",
         [&ran](const Json&) {
             ++ran;
             return Json::object();
         }},
        {"ping",
         [](const Json&) {
             return Json{{"ok", true}};
         }},
        {"empty", BridgeOperation{}},
    };
    // "PING" shows that names match by exact case, and the empty name shows that it is not taken
    // for some default.
    for (const char* name : {"_voices", "_", "", "nope", "PING", "empty"}) {
        // Looking a name up and running a call are checked separately, so the two cannot disagree
        // about which names exist.
        EXPECT_EQ(find_operation(table, name), nullptr) << name;
        BridgeRequest request;
        request.name = name;
        // The refusal is a BridgeError, the same type a malformed call gives.
        EXPECT_THROW(run_bridge_call(table, request), BridgeError) << name;
    }
    // Covers both underscore entries after all attempts, by lookup and by call.
    EXPECT_EQ(ran, 0);
    BridgeRequest ping;
    ping.name = "ping";
    // The counterpart: an ordinary name in the same table does run, and its result comes back as
    // JSON text.
    EXPECT_EQ(run_bridge_call(table, ping), R"({"ok":true})");
}

// Json keeps members in the order they were added, and the text sent to the page must do so too.
TEST(BridgeCall, ResultsKeepMemberOrderAndSurviveBadText) {
    const BridgeTable table{
        {"failure",
         [](const Json&) {
             return Json{{"error", "offline"}, {"audio", ""}, {"marks", Json::array()}};
         }},
        {"garbled",
         [](const Json&) {
             return Json{{"w", std::string("ok \xff\xfe end")}};
         }},
        {"echo", [](const Json& args) { return args; }},
    };
    BridgeRequest request;
    request.name = "failure";
    // "error", "audio", "marks" is not alphabetical, so a map that sorts its keys would fail here.
    EXPECT_EQ(run_bridge_call(table, request), R"({"error":"offline","audio":"","marks":[]})");
    request.name = "garbled";
    // The bytes FF and FE are not UTF-8, and each becomes one U+FFFD. The call still gives a
    // result where a strict serializer would throw.
    EXPECT_EQ(run_bridge_call(table, request), "{\"w\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. It survives the round trip only if
    // it is kept as an integer all the way.
    request =
        parse_bridge_request(R"({"name":"echo","args":[0.1,-0,9007199254740993,"\u00e9\n"]})");
    EXPECT_EQ(Json::parse(run_bridge_call(table, request)), request.args);
}

// The result's text is the serializer's, whatever mix of plain and escaped text it holds.
TEST(BridgeCall, ResultTextIsCompactJsonWhereverTextNeedsEscaping) {
    // The mix is chosen for the borders between plain and escaped text: a plain run of 5000 bytes,
    // quotes and control characters in keys as well as values, an empty key, a string cut inside a
    // UTF-8 character, and results that are no object at all.
    const std::vector<Json> results{
        Json::object(),
        Json::array(),
        Json{{"audio", std::string(5000, 'Q')},
             {"marks", Json::array({Json{{"t", 1.5}, {"w", "a\"b"}}})}},
        Json{{"quote\"key", "tab\there"},
             {"back\\slash", nullptr},
             {"ctl\x01", std::string(1, '\0')}},
        Json{{"n", -0.0},
             {"big", 9007199254740993ULL},
             {"t", true},
             {"nested", {{"", ""}, {"x", {1, "y", false}}}}},
        Json{{"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9 \x7f /"}, {"cut", std::string("ab\xc3")}},
        Json("top-level text"),
        Json(42),
    };
    for (const Json& result : results) {
        // The operation refers to the loop's result, which is fine because the table lives no
        // longer than this pass.
        const BridgeTable table{{"give", [&result](const Json&) { return result; }}};
        BridgeRequest request;
        request.name = "give";
        // The expected text comes from Json itself: indent -1 means no added whitespace, and the
        // replace handler turns bad bytes into U+FFFD instead of throwing.
        EXPECT_EQ(run_bridge_call(table, request),
                  result.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// The three cases are an exception with a message, one with an empty message, and a thrown int
// that has no message. The last two get a general sentence, so the page is never given an empty
// error.
TEST(BridgeCall, AThrowingOperationPassesItsTextOn) {
    const BridgeTable table{
        {"fail", [](const Json&) -> Json { throw std::runtime_error("no voice called x"); }},
        {"silent", [](const Json&) -> Json { throw std::runtime_error(""); }},
        {"odd", [](const Json&) -> Json { throw 42; }},
    };
    // Pairs the operation's name with the text the page should see.
    for (const auto& [name, text] :
         {std::pair{"fail", "no voice called x"}, std::pair{"silent", "the operation failed"},
          std::pair{"odd", "the operation failed"}}) {
        BridgeRequest request;
        request.name = name;
        try {
            // The operation's exception is expected to leave run_bridge_call, which is why the
            // handler below takes any type: 42 is no std::exception.
            run_bridge_call(table, request);
            ADD_FAILURE() << name << " did not throw";
        } catch (...) {
            // std::current_exception gives the thrown object only while it is being handled, so
            // the text has to be taken inside the catch block.
            EXPECT_EQ(failure_text(std::current_exception()), text);
        }
    }
}

// The first call is held at a gate while the second runs to its end. With a single thread for
// both, the second could not finish before the gate opens.
TEST(CallRunner, CallsOverlapAndAQuickCallIsNotHeldUpByASlowOne) {
    CallRunner runner;
    Gate slow_may_end;
    Gate quick_ended;
    std::atomic<bool> slow_done{false};
    // The flag is set after the wait, so it stays false for as long as the test keeps the gate
    // shut.
    ASSERT_TRUE(runner.start([&] {
        slow_may_end.wait();
        slow_done = true;
    }));
    ASSERT_TRUE(runner.start([&] { quick_ended.open(); }));
    EXPECT_TRUE(quick_ended.wait()) << "the quick call waited for the slow one";
    // Shows that the quick call finished while the slow one was still held, and not after it.
    EXPECT_FALSE(slow_done);
    slow_may_end.open();
    // Needed before the final checks, and before the gates go out of scope, because the calls hold
    // references to them.
    runner.wait_all();
    EXPECT_TRUE(slow_done);
    // After wait_all the runner counts no call as running, not even those that have just ended.
    EXPECT_EQ(runner.running(), 0u);
}

// More slow calls than the threads made at once: the calls queued behind them still start, and
// so does a quick one after them, rather than waiting for a slow one to end.
TEST(CallRunner, CallsQueuedBehindHeldUpThreadsGetThreadsOfTheirOwn) {
    // The first number is the limit on calls in progress, the second the threads made at once.
    // Twelve slow calls and a quick one stay well under 64, so none is refused, but they far
    // exceed 2.
    CallRunner runner(64, 2);
    Gate slow_may_end;
    std::atomic<int> slow_started{0};
    constexpr int SLOW = 12;
    // After two of these, the threads made at once are held at the gate, and the remaining ten
    // depend on the runner adding more.
    for (int i = 0; i < SLOW; ++i)
        ASSERT_TRUE(runner.start([&] {
            // Counted before the wait, so the number tells how many calls have started and not how
            // many have ended.
            ++slow_started;
            slow_may_end.wait();
        }));
    Gate quick_ended;
    ASSERT_TRUE(runner.start([&] { quick_ended.open(); }));
    // The gate for the slow calls is still shut here, so the quick call must have had a thread
    // that none of them occupies.
    EXPECT_TRUE(quick_ended.wait()) << "the quick call waited for the slow ones";
    // Each slow call was taken before the quick one; it counts itself a moment later.
    const auto bound = std::chrono::steady_clock::now() + 10s;
    // The time bound turns a call that never starts into a failed check below instead of an
    // endless loop.
    while (slow_started < SLOW && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    EXPECT_EQ(slow_started, SLOW);
    // Opened only after the count is checked, as otherwise calls could start on threads freed by
    // others and hide the fault.
    slow_may_end.open();
    runner.wait_all();
    EXPECT_EQ(runner.running(), 0u);
}

// With a limit of 2, two held calls fill the runner, and a third is turned away at once instead of
// being queued.
TEST(CallRunner, RefusesCallsBeyondItsLimitAndTakesThemAgainOnceSomeEnd) {
    CallRunner runner(2);
    Gate release;
    std::atomic<int> ran{0};
    // Waits before counting, so this call occupies its place until the gate opens.
    ASSERT_TRUE(runner.start([&] {
        release.wait();
        ++ran;
    }));
    ASSERT_TRUE(runner.start([&] {
        release.wait();
        ++ran;
    }));
    // If this call were queued in spite of the answer, the count after wait_all would be 3 instead
    // of 2.
    EXPECT_FALSE(runner.start([&] { ++ran; }));
    release.open();
    runner.wait_all();
    EXPECT_EQ(ran, 2);
    // The places of the ended calls are free again once wait_all has returned, so this one is
    // accepted without a retry.
    EXPECT_TRUE(runner.start([&] { ++ran; }));
    runner.wait_all();
    EXPECT_EQ(ran, 3);
}

// Here the destructor does the waiting, with no call to wait_all.
TEST(CallRunner, WaitsForRunningCallsBeforeItGoes) {
    std::atomic<int> ended{0};
    // Declared outside the block, like the counter, so that both outlive the runner and the calls
    // that refer to them.
    Gate started;
    {
        // The inner block ends the runner's life at a known point, before the counter is read.
        CallRunner runner;
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(runner.start([&] {
                started.wait();
                // Gives way to other threads before counting, which makes it likelier that the
                // destructor is reached while calls are still unfinished.
                std::this_thread::yield();
                ++ended;
            }));
        started.open();
    }
    // Read right after the runner is gone: any number below 8 means that it left calls behind.
    EXPECT_EQ(ended, 8);
}

// Runs far more calls than the limit of 4, so places have to be given back again and again while
// new calls arrive.
TEST(CallRunner, ManyShortCallsLeaveNoThreadsBehind) {
    CallRunner runner(4);
    std::atomic<int> ran{0};
    // A refused start runs nothing, so it can be repeated until a place is free without counting a
    // call twice.
    for (int i = 0; i < 500; ++i) {
        while (!runner.start([&] { ++ran; })) std::this_thread::yield();
    }
    runner.wait_all();
    // Exactly 500 means that no accepted call was lost and no refused one ran.
    EXPECT_EQ(ran, 500);
    EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
