// The WebKitGTK window with its script bridge, run for real: each case opens a test page in
// host_harness, which reports the page's own checks and what the window did with navigations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every test here builds a shell command that runs the harness on one page, waits for it to end
// and judges the run from its exit status and printed lines. run_harness sends both output streams
// to files in the test's scratch folder and sorts the marked lines of standard output into a
// HarnessRun. The tests compare its reports and events with what they expect and add describe's
// text to most failures. run_links does the same for pages of link cases. No state passes between
// tests: each owns a scratch folder, which has to exist before a run and last until its output has
// been read.
struct HarnessRun {
    // Stays -1 when the shell did not exit normally, so it can never be mistaken for an exit
    // status of 0 or 2.
    int status = -1;
    // Kept in the order the page sent them; some tests compare that order exactly.
    std::vector<Json> reports;
    std::vector<std::string> events;  // "refused URI", "external URI", "committed URI"
    bool secret = false;
    // Set from the harness's own line only. A run cut short by the `timeout` command shows in the
    // status instead.
    bool timed_out = false;
    // The whole of standard output, including lines that match no marker, so that describe can
    // show what the parser passed over.
    std::string output;
    std::string errors;
};

// Makes one shell word of any text. Inside single quotes the shell treats everything but the quote
// itself literally, so each quote closes the word, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. The JSON config depends on this, being full of double quotes and sometimes of
// & and ?.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class TempDir : public parchway::testing::TempDir {
public:
    TempDir() : parchway::testing::TempDir("parchway-host") {}
};

// The harness bounds itself at 30 s; `timeout` is the backstop should the window hang on exit.
HarnessRun run_harness(const fs::path& page, const fs::path& storage, const Json& config,
                       const fs::path& scratch, const std::string& wrapper = "",
                       const std::string& options = "") {
    // The names are fixed, so a second run in the same scratch folder overwrites the first one's
    // files. The storage test does this three times; it works because each run's text is already
    // copied into its HarnessRun.
    const auto out = scratch / "harness.out";
    const auto err = scratch / "harness.err";
    // The wrapper and the options are pasted in unquoted, as shell words of their own. A wrapper
    // must therefore end in a space, and anything variable inside it must already be quoted. Since
    // it stands before `timeout`, an `env ...` wrapper changes the environment of the harness too.
    // After 60 s `timeout` asks the harness to end, and 5 s later it kills it.
    const std::string command = wrapper + "timeout -k 5 60 " + quoted(HOST_HARNESS) + " --page " +
                                quoted(page.string()) + " --storage " + quoted(storage.string()) +
                                " --config " + quoted(config.dump()) + " --bound 30 " + options +
                                " > " + quoted(out.string()) + " 2> " + quoted(err.string());
    HarnessRun run;
    // Blocks until the command has ended, so both files are complete when they are read below and
    // two runs in one test never overlap.
    const int raw = std::system(command.c_str());
    // The value from system is a wait status, not an exit code: on Linux a harness that exits with
    // 2 arrives as 512, which WEXITSTATUS turns back into 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = parchway::testing::read_file(out);
    run.errors = parchway::testing::read_file(err);
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The marker is 7 characters long, so the JSON starts at index 7. A report that is
        // not valid JSON throws here and fails the test.
        if (line.rfind("REPORT ", 0) == 0) run.reports.push_back(Json::parse(line.substr(7)));
        else if (line.rfind("EVENT ", 0) == 0)
            run.events.push_back(line.substr(6));
        else if (line == "SECRET")
            run.secret = true;
        else if (line == "TIMEOUT")
            run.timed_out = true;
    }
    return run;
}

// Shows at most the last 2000 bytes of standard error: with 5000 bytes it starts at 3000. The size
// is compared first because the subtraction is unsigned and would wrap round for a shorter text.
std::string describe(const HarnessRun& run) {
    return "status " + std::to_string(run.status) + "\n--- stdout\n" + run.output +
           "--- stderr (last part)\n" +
           run.errors.substr(run.errors.size() > 2000 ? run.errors.size() - 2000 : 0);
}

fs::path test_page(const std::string& name) { return fs::path(TEST_PAGES) / name; }

// Pages that run their own checks and report each one.
struct CheckPage {
    // Also the source of the test's name, so the part before the first dot has to differ from page
    // to page.
    const char* page;
    std::vector<std::string> checks;  // every check that must report success
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in CheckPage's namespace.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const CheckPage& check_page, std::ostream* out) { *out << check_page.page; }

class PageChecks : public ::testing::TestWithParam<CheckPage> {};

// Works in both directions: a reported check that failed fails the test even if it is not listed,
// and a listed check that was never reported fails it too, so a page that stops early cannot pass.
TEST_P(PageChecks, EveryCheckPasses) {
    const CheckPage& param = GetParam();
    TempDir scratch;
    const HarnessRun run = run_harness(test_page(param.page), scratch.path() / "webdata",
                                       Json::object(), scratch.path());
    // Stops here on a bad status, since the missing checks below would only bury the real cause.
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_FALSE(run.secret) << "an operation named with \"_\" ran";
    std::vector<std::string> passed;
    for (const auto& report : run.reports) {
        EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
        // EXPECT_TRUE above does not leave the loop, so a failed report has to be kept out of the
        // passed names here.
        if (report.at("ok").get<bool>()) passed.push_back(report.at("check").get<std::string>());
    }
    for (const auto& check : param.checks) {
        // A listed check is a prefix of the reported name: "main frame stays on data:" also
        // accepts a name that goes on after the colon. Order and repeats do not matter.
        const bool found = std::find_if(passed.begin(), passed.end(), [&](const std::string& name) {
                               return name.rfind(check, 0) == 0;
                           }) != passed.end();
        EXPECT_TRUE(found) << "no passing check \"" << check << "\"\n" << describe(run);
    }
    // The main frame committed the app's page once and nothing else.
    std::vector<std::string> committed;
    for (const auto& event : run.events)
        if (event.rfind("committed ", 0) == 0) committed.push_back(event);
    EXPECT_EQ(committed, std::vector<std::string>{"committed parchway://app/"}) << describe(run);
}

// Each entry becomes a test with a harness run of its own, such as
// Window/PageChecks.EveryCheckPasses/policy_meta. A new page needs only an entry here.
INSTANTIATE_TEST_SUITE_P(
    Window, PageChecks,
    ::testing::Values(
        CheckPage{"bridge.html",
                  {"round trip", "null and missing are absent", "calls run off the window loop",
                   "a slow call holds up neither the loop nor ping",
                   "a throwing call rejects only itself",
                   "names beginning with _ and unknown names are refused",
                   "calls the page cannot send are refused",
                   "the bridge cannot be replaced or reached around", "many calls at once"}},
        CheckPage{"frames.html",
                  {"sandboxed srcdoc frame gets no bridge", "sandboxed blob frame gets no bridge",
                   "srcdoc frame gets no bridge of its own", "blob frame gets no bridge of its own",
                   "app page frame gets no bridge of its own",
                   "frames may not load other addresses", "no framed document started a call"}},
        CheckPage{
            "navigation.html",
            {"main frame stays on https://example.com/by-script",
             "main frame stays on parchway://other/", "main frame stays on parchway://app.example/",
             "main frame stays on about:blank", "main frame stays on data:",
             "main frame stays on blob:", "local files are out of reach",
             "window.open without a click opens nothing", "window.open of anything else is refused",
             "a script clicking a link that opens a new window opens nothing",
             "a mail link without a click is refused",
             "a click on a link that opens a new window goes to the browser",
             "window.open on a click goes to the browser",
             "a click on a mail link goes to the mail program",
             "the page is still the one that started"}},
        CheckPage{"policy.html",
                  {"a chapter frame without a policy of its own runs no script",
                   "a blob frame runs no script",
                   "a script added to the page runs only if it is the page's own"}},
        CheckPage{"policy-meta.html", {"the page policy holds before its meta element"}}),
    [](const ::testing::TestParamInfo<CheckPage>& page_info) {
        std::string name = page_info.param.page;
        // GoogleTest accepts only letters, digits and underscores in these names and wants them
        // unique. policy-meta.html is cut to policy-meta here and becomes policy_meta below.
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Returns the addresses of one kind of event in the order they happened. For the kind "external",
// the event "external mailto:a@b" is cut at index 9, which leaves the address. The added space
// keeps a kind from matching a longer word that starts with it.
std::vector<std::string> events_of(const HarnessRun& run, const std::string& kind) {
    std::vector<std::string> found;
    for (const auto& event : run.events)
        if (event.rfind(kind + ' ', 0) == 0) found.push_back(event.substr(kind.size() + 1));
    return found;
}

// Runs links.html with open_link cases ([address, expected answer]) and checks every answer.
HarnessRun run_links(const TempDir& scratch, const Json& cases, const Json& launch,
                     const std::string& wrapper = "", const std::string& options = "") {
    const HarnessRun run =
        run_harness(test_page("links.html"), scratch.path() / "webdata",
                    Json{{"cases", cases}, {"launch", launch}}, scratch.path(), wrapper, options);
    // These are EXPECT checks because the ASSERT forms return without a value and so do not
    // compile in a function that returns one. Callers get the run back even after a failure.
    EXPECT_EQ(run.status, 0) << describe(run);
    // Without this count, a page that reported nothing would pass, as the loop below would have
    // nothing to look at.
    EXPECT_EQ(run.reports.size(), cases.size()) << describe(run);
    for (const auto& report : run.reports)
        EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
    return run;
}

// The answers open_link is expected to give, compared as whole records. The cases write an empty
// object for success.
const Json NO_BROWSER = {{"error", "No web browser is set up on this computer"}};
const Json NO_MAIL = {{"error", "No mail program is set up on this computer"}};
const Json NOT_A_LINK = {{"error", "Only web and email links can be opened"}};
const Json NOT_VALID = {{"error", "The link's address is not valid"}};
const Json TOO_LONG = {{"error", "The link's address is too long to open"}};

// Nine cases go in but only three addresses may come out: the answers alone would not show that a
// refused link was still handed over. The attach case succeeds, yet its event has lost the attach
// field, which is why the same mail address is expected twice.
TEST(WindowLinks, OpenLinkHandsWebAndMailAddressesToTheirProgram) {
    TempDir scratch;
    // Json::array is spelled out because nlohmann turns a braced list of pairs that start with a
    // string into an object, which would lose the case list's shape. The last address has 20 +
    // 61440 = 61460 characters.
    const HarnessRun run = run_links(
        scratch,
        Json::array(
            {Json::array({"https://example.com/opened?a=1#b", Json::object()}),
             Json::array({"mailto:reader@example.com?subject=Hi", Json::object()}),
             Json::array({"file:///etc/passwd", NOT_A_LINK}),
             Json::array({"javascript:alert(1)", NOT_A_LINK}),
             Json::array({"parchway://app/", NOT_A_LINK}),
             Json::array(
                 {"mailto:reader@example.com?attach=/etc/passwd&subject=Hi", Json::object()}),
             Json::array(
                 {"mailto:reader@example.com?subject=Hi%0D%0ABcc:e@example.com", NOT_VALID}),
             Json::array({"https://example.com/\u202Etxt.exe", NOT_VALID}),
             Json::array({"https://example.com/" + std::string(60 * 1024, 'a'), TOO_LONG})}),
        Json::object());
    EXPECT_EQ(events_of(run, "external"),
              (std::vector<std::string>{"https://example.com/opened?a=1#b",
                                        "mailto:reader@example.com?subject=Hi",
                                        "mailto:reader@example.com?subject=Hi"}))
        << describe(run);
}

// The launch map sets the outcome by scheme, so giving http and https different ones covers a
// missing browser and a crashing one in a single run. All checks are made in run_links.
TEST(WindowLinks, OpenLinkTellsWhenNoProgramCouldOpenIt) {
    TempDir scratch;
    run_links(scratch,
              Json::array({Json::array({"https://example.com/", NO_BROWSER}),
                           Json::array({"mailto:reader@example.com", NO_MAIL}),
                           Json::array({"http://example.com/",
                                        Json{{"error",
                                              "The web browser could not be started: "
                                              "the stand-in browser crashed"}}})}),
              Json{{"https", "no_program"}, {"mailto", "no_program"}, {"http", "failed"}});
}

// The desktop's own launcher, on a desktop set up in a folder of the test's: one without any
// program for links, and one whose browser and mail program is a script that notes the address.
TEST(WindowLinks, TheDesktopLauncherSaysWhenNothingIsSetUp) {
    TempDir scratch;
    const auto empty = scratch.path() / "desktop";
    fs::create_directories(empty / "data");
    fs::create_directories(empty / "config");
    // The home and the system-wide variables are both set: with only the home ones changed, the
    // launcher would still search the system's own folders and could find a browser there.
    const std::string env = "env XDG_DATA_HOME=" + quoted((empty / "data").string()) +
                            " XDG_DATA_DIRS=" + quoted((empty / "data").string()) +
                            " XDG_CONFIG_HOME=" + quoted((empty / "config").string()) +
                            " XDG_CONFIG_DIRS=" + quoted((empty / "config").string()) + " ";
    run_links(scratch,
              Json::array({Json::array({"https://example.com/", NO_BROWSER}),
                           Json::array({"mailto:reader@example.com", NO_MAIL})}),
              Json::object(), env, "--launcher desktop");
}

TEST(WindowLinks, TheDesktopLauncherStartsTheProgramSetUpForTheLink) {
    TempDir scratch;
    const auto desktop = scratch.path() / "desktop";
    fs::create_directories(desktop / "data" / "applications");
    fs::create_directories(desktop / "config");
    const auto opened = scratch.path() / "opened.txt";
    const auto handler = desktop / "handler.sh";
    // Appends instead of overwriting, because the script is started once for each link and both
    // addresses must be left in the file.
    parchway::testing::write_file(
        handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quoted(opened.string()) + "\n");
    // The desktop entry runs the script directly, so it needs the execute permission.
    fs::permissions(handler, fs::perms::owner_all);
    // The launcher replaces %u with the link's address, which the script receives as its first
    // argument. MimeType is what declares the entry able to open these two schemes.
    parchway::testing::write_file(
        desktop / "data" / "applications" / "test-links.desktop",
        "[Desktop Entry]\nType=Application\nName=Links\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    // Names the entry by its file name in the applications folder; the two have to be changed
    // together.
    parchway::testing::write_file(
        desktop / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=test-links.desktop\n"
        "x-scheme-handler/mailto=test-links.desktop\n");
    const std::string env = "env XDG_DATA_HOME=" + quoted((desktop / "data").string()) +
                            " XDG_DATA_DIRS=" + quoted((desktop / "data").string()) +
                            " XDG_CONFIG_HOME=" + quoted((desktop / "config").string()) +
                            " XDG_CONFIG_DIRS=" + quoted((desktop / "config").string()) + " ";
    run_links(scratch,
              Json::array({Json::array({"https://example.com/opened", Json::object()}),
                           Json::array({"mailto:reader@example.com", Json::object()})}),
              Json::object(), env, "--launcher desktop");
    // The programs run on their own; give them a moment to note what they were given.
    std::string noted;
    // Waits at most about 5 s (100 rounds of 50 ms) and stops as soon as both schemes have been
    // noted, in whichever order the two programs ran.
    for (int i = 0; i < 100; ++i) {
        noted = parchway::testing::read_file(opened);
        if (noted.find("mailto:") != std::string::npos && noted.find("https:") != std::string::npos)
            break;
        usleep(50'000);
    }
    // The line break is part of the search, so an address with anything added at its end does not
    // match.
    EXPECT_NE(noted.find("https://example.com/opened\n"), std::string::npos) << noted;
    EXPECT_NE(noted.find("mailto:reader@example.com\n"), std::string::npos) << noted;
}

// A document in any frame that reached the bridge's native handler by itself (the harness's probe
// plays one in every frame) is refused; only the top document's relay is answered.
TEST(WindowBridge, OnlyTheTopDocumentsRelayIsAnswered) {
    TempDir scratch;
    const HarnessRun run = run_harness(test_page("frame-calls.html"), scratch.path() / "webdata",
                                       Json::object(), scratch.path(), "", "--probe on");
    ASSERT_EQ(run.status, 0) << describe(run);
    std::vector<std::string> passed;
    for (const auto& report : run.reports) {
        EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
        if (report.at("ok").get<bool>()) passed.push_back(report.at("check").get<std::string>());
    }
    // Compares the full list, unlike PageChecks: an additional check, a missing one or a different
    // order fails, so this list has to change along with the page.
    EXPECT_EQ(passed, (std::vector<std::string>{
                          "the top document's own probe is refused",
                          "srcdoc-frame cannot call through the native handler",
                          "sandboxed-frame cannot call through the native handler",
                          "scripted-sandboxed-frame cannot call through the native handler",
                          "blob-frame cannot call through the native handler",
                          "app-frame cannot call through the native handler",
                          "no probe reached an operation", "the page's own calls still work"}))
        << describe(run);
}

TEST(WindowNavigation, OutsideAddressesGoToTheirProgramOnlyAfterAClick) {
    TempDir scratch;
    // Runs the same page as PageChecks does, but looks at what left the window rather than at what
    // the page saw.
    const HarnessRun run = run_harness(test_page("navigation.html"), scratch.path() / "webdata",
                                       Json::object(), scratch.path());
    ASSERT_EQ(run.status, 0) << describe(run);
    // The script's own location changes, window.open and click() had no click of the user's
    // behind them, so they were refused, not handed over.
    EXPECT_EQ(events_of(run, "external"),
              (std::vector<std::string>{"https://example.com/by-click",
                                        "https://example.com/clicked-popup",
                                        "mailto:reader@example.com?subject=Hello"}))
        << describe(run);
}

// Without a "read" report the result is an empty list. That differs from the two nulls of an empty
// storage, so a page that never answered cannot pass for one that found nothing.
std::vector<Json> storage_read(const HarnessRun& run) {
    for (const auto& report : run.reports)
        if (report.at("check") == "read") return report.at("detail").get<std::vector<Json>>();
    return {};
}

TEST(WindowStorage, LocalStorageAndIndexedDbOutliveTheRunAcrossPageCopies) {
    TempDir scratch;
    // Two copies of one page in different folders, as the shipped and the cached page are.
    const auto shipped = scratch.path() / "shipped";
    const auto cached = scratch.path() / "cache" / "Parchway";
    fs::create_directories(shipped);
    fs::create_directories(cached);
    // The same content under the same file name, so the folder is the only difference between the
    // two copies.
    fs::copy_file(test_page("storage.html"), shipped / "parchway.html");
    fs::copy_file(test_page("storage.html"), cached / "parchway.html");
    // Not there yet: the window makes the folder with its parents.
    const auto storage = scratch.path() / "cache" / "Parchway" / "webdata";

    // This run has ended completely before the next one starts, so the values can reach the second
    // process only through the storage folder.
    const HarnessRun write =
        run_harness(shipped / "parchway.html", storage, Json{{"mode", "write"}}, scratch.path());
    ASSERT_EQ(write.status, 0) << describe(write);
    // Has to come before the next line, which reads the first report without a bounds check.
    ASSERT_EQ(write.reports.size(), 1u) << describe(write);
    ASSERT_TRUE(write.reports[0].at("ok").get<bool>()) << describe(write);

    const HarnessRun read =
        run_harness(cached / "parchway.html", storage, Json{{"mode", "read"}}, scratch.path());
    ASSERT_EQ(read.status, 0) << describe(read);
    // The ü also shows that text outside ASCII comes back unchanged.
    EXPECT_EQ(storage_read(read), (std::vector<Json>{"ü-value", "chapter 7"})) << describe(read);

    // Another storage folder holds nothing: the values came from the folder, not from elsewhere.
    const HarnessRun fresh = run_harness(cached / "parchway.html", scratch.path() / "other",
                                         Json{{"mode", "read"}}, scratch.path());
    ASSERT_EQ(fresh.status, 0) << describe(fresh);
    EXPECT_EQ(storage_read(fresh), (std::vector<Json>{nullptr, nullptr})) << describe(fresh);
}

TEST(WindowStorage, AStorageFolderThatCannotBeMadeIsAReadableFailure) {
    TempDir scratch;
    // A plain file stands where the parent folder should be. Creating a folder beneath it fails
    // even for root, which a folder without write permission would not ensure.
    const auto blocker = scratch.path() / "file";
    parchway::testing::write_file(blocker, "not a folder");
    const HarnessRun run = run_harness(test_page("storage.html"), blocker / "webdata",
                                       Json{{"mode", "read"}}, scratch.path());
    EXPECT_EQ(run.status, 2) << describe(run);
    EXPECT_NE(run.errors.find("cannot create the web storage folder"), std::string::npos)
        << describe(run);
}

// Failures of the host itself end the run with a readable text instead of leaving a window that
// nobody can close.
TEST(WindowFailure, AFailingStartUpRoutineEndsTheRunWithItsText) {
    TempDir scratch;
    const HarnessRun run = run_harness(test_page("bridge.html"), scratch.path() / "webdata",
                                       Json::object(), scratch.path(), "", "--start fail");
    EXPECT_EQ(run.status, 2) << describe(run);
    // Tells a run that ended because of the failure from one that merely ran into the harness's 30
    // s bound.
    EXPECT_FALSE(run.timed_out) << describe(run);
    EXPECT_NE(run.errors.find("the start-up routine failed on purpose"), std::string::npos)
        << describe(run);
}

TEST(WindowFailure, NoDisplayIsAReadableFailure) {
    TempDir scratch;
    // Both variables are removed because the toolkit can reach a display through X11 or Wayland;
    // with one left, the window might still open.
    const HarnessRun run =
        run_harness(test_page("bridge.html"), scratch.path() / "webdata", Json::object(),
                    scratch.path(), "env -u DISPLAY -u WAYLAND_DISPLAY ");
    EXPECT_EQ(run.status, 2) << describe(run);
    EXPECT_NE(run.errors.find("no display could be opened"), std::string::npos) << describe(run);
}

}  // namespace
