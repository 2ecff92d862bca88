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

struct HarnessRun {
    int status = -1;
    std::vector<Json> reports;
    std::vector<std::string> events;  // "refused URI", "external URI", "committed URI"
    bool secret = false;
    bool timed_out = false;
    std::string output;
    std::string errors;
};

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
    const auto out = scratch / "harness.out";
    const auto err = scratch / "harness.err";
    const std::string command = wrapper + "timeout -k 5 60 " + quoted(HOST_HARNESS) + " --page " +
                                quoted(page.string()) + " --storage " + quoted(storage.string()) +
                                " --config " + quoted(config.dump()) + " --bound 30 " + options +
                                " > " +
                                quoted(out.string()) + " 2> " + quoted(err.string());
    HarnessRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = parchway::testing::read_file(out);
    run.errors = parchway::testing::read_file(err);
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("REPORT ", 0) == 0) run.reports.push_back(Json::parse(line.substr(7)));
        else if (line.rfind("EVENT ", 0) == 0) run.events.push_back(line.substr(6));
        else if (line == "SECRET") run.secret = true;
        else if (line == "TIMEOUT") run.timed_out = true;
    }
    return run;
}

std::string describe(const HarnessRun& run) {
    return "status " + std::to_string(run.status) + "\n--- stdout\n" + run.output +
           "--- stderr (last part)\n" +
           run.errors.substr(run.errors.size() > 2000 ? run.errors.size() - 2000 : 0);
}

fs::path test_page(const std::string& name) { return fs::path(TEST_PAGES) / name; }

// Pages that run their own checks and report each one.
struct CheckPage {
    const char* page;
    std::vector<std::string> checks;  // every check that must report success
};

void PrintTo(const CheckPage& check_page, std::ostream* out) { *out << check_page.page; }

class PageChecks : public ::testing::TestWithParam<CheckPage> {};

TEST_P(PageChecks, EveryCheckPasses) {
    const CheckPage& param = GetParam();
    TempDir scratch;
    const HarnessRun run =
        run_harness(test_page(param.page), scratch.path() / "webdata", Json::object(), scratch.path());
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_FALSE(run.secret) << "an operation named with \"_\" ran";
    std::vector<std::string> passed;
    for (const auto& report : run.reports) {
        EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
        if (report.at("ok").get<bool>()) passed.push_back(report.at("check").get<std::string>());
    }
    for (const auto& check : param.checks) {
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
                   "data frame gets no bridge", "srcdoc frame gets no bridge of its own",
                   "blob frame gets no bridge of its own", "app page frame gets no bridge of its own",
                   "frames may not load other addresses",
                   "no framed document started a call"}},
        CheckPage{"navigation.html",
                  {"main frame stays on https://example.com/by-script",
                   "main frame stays on parchway://other/", "main frame stays on parchway://app.example/",
                   "main frame stays on about:blank", "main frame stays on data:",
                   "main frame stays on blob:", "local files are out of reach",
                   "window.open sends web addresses to the browser",
                   "window.open of anything else is refused",
                   "links that open a new window go to the browser",
                   "the page is still the one that started"}}),
    [](const ::testing::TestParamInfo<CheckPage>& page_info) {
        std::string name = page_info.param.page;
        return name.substr(0, name.find('.'));
    });

TEST(WindowNavigation, WebAddressesGoToTheBrowserOnlyWhenAsked) {
    TempDir scratch;
    const HarnessRun run = run_harness(test_page("navigation.html"), scratch.path() / "webdata",
                                       Json::object(), scratch.path());
    ASSERT_EQ(run.status, 0) << describe(run);
    std::vector<std::string> external;
    for (const auto& event : run.events)
        if (event.rfind("external ", 0) == 0) external.push_back(event);
    // The script's own location change had no click behind it, so it was refused, not opened.
    EXPECT_EQ(external, (std::vector<std::string>{"external https://example.com/popup",
                                                  "external https://example.com/by-link"}))
        << describe(run);
}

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
    fs::copy_file(test_page("storage.html"), shipped / "parchway.html");
    fs::copy_file(test_page("storage.html"), cached / "parchway.html");
    // Not there yet: the window makes the folder with its parents.
    const auto storage = scratch.path() / "cache" / "Parchway" / "webdata";

    const HarnessRun write =
        run_harness(shipped / "parchway.html", storage, Json{{"mode", "write"}}, scratch.path());
    ASSERT_EQ(write.status, 0) << describe(write);
    ASSERT_EQ(write.reports.size(), 1u) << describe(write);
    ASSERT_TRUE(write.reports[0].at("ok").get<bool>()) << describe(write);

    const HarnessRun read =
        run_harness(cached / "parchway.html", storage, Json{{"mode", "read"}}, scratch.path());
    ASSERT_EQ(read.status, 0) << describe(read);
    EXPECT_EQ(storage_read(read), (std::vector<Json>{"ü-value", "chapter 7"})) << describe(read);

    // Another storage folder holds nothing: the values came from the folder, not from elsewhere.
    const HarnessRun fresh = run_harness(cached / "parchway.html", scratch.path() / "other",
                                         Json{{"mode", "read"}}, scratch.path());
    ASSERT_EQ(fresh.status, 0) << describe(fresh);
    EXPECT_EQ(storage_read(fresh), (std::vector<Json>{nullptr, nullptr})) << describe(fresh);
}

TEST(WindowStorage, AStorageFolderThatCannotBeMadeIsAReadableFailure) {
    TempDir scratch;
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
    EXPECT_FALSE(run.timed_out) << describe(run);
    EXPECT_NE(run.errors.find("the start-up routine failed on purpose"), std::string::npos)
        << describe(run);
}

TEST(WindowFailure, NoDisplayIsAReadableFailure) {
    TempDir scratch;
    const HarnessRun run = run_harness(test_page("bridge.html"), scratch.path() / "webdata",
                                       Json::object(), scratch.path(),
                                       "env -u DISPLAY -u WAYLAND_DISPLAY ");
    EXPECT_EQ(run.status, 2) << describe(run);
    EXPECT_NE(run.errors.find("no display could be opened"), std::string::npos) << describe(run);
}

}  // namespace
