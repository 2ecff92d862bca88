// The WebView2 window host wired to a stand-in engine (a WebView2Loader.dll built from the SDK's
// own interface declarations, beside this test): what the host asks of the engine, and how it
// answers the engine's events, as a real runtime would raise them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "app/host_webview2.hpp"
#include "app/webview2_runtime.hpp"
#include "base/wide_text.hpp"
#include "tests/webview2/standin/standin_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using parchway::standin::play;

// Runs the window host against a scripted engine and checks both sides: what the host asked of it,
// and how it answered the events played at it. A test hands `run` a function. `run` wires hooks
// that note into `heard`, starts the window, calls the function on the start-up thread once the
// page has loaded, then closes the window and keeps the engine's last state in `after`. Commands
// go to the engine as JSON through `play`. Hooks may fire on different threads, so tests read
// `heard` through its lock, and read `after` once `run` has returned.
constexpr const char* PAGE = "https://parchway.example/";
// `SetUp` writes this to disk in binary mode, and the tests compare it byte for byte with the body
// the host serves. A change here therefore needs no change in the assertions.
constexpr const char* PAGE_TEXT =
    "<!doctype html><html><head><title>Parchway</title></head><body>shelf</body></html>";

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a caller's comparison fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Everything the host's hooks heard, from whichever thread told it.
struct Heard {
    // Guards the lists below. It is not recursive, so `copy` and `add` must not be called by a
    // thread that already holds it.
    std::mutex lock;
    std::vector<std::string> refused;
    std::vector<std::string> calls_refused;
    std::vector<std::string> launched;
    std::vector<std::string> told;
    // Where each download went and its error text, in the order they ended. The error is empty for
    // a file that was saved.
    std::vector<std::pair<std::string, std::string>> finished;

    // Returns the list by value, taken under the lock, so a test can walk it while hooks still add
    // entries. Pass one of this object's own lists: the lock protects no others.
    template <class T>
    std::vector<T> copy(const std::vector<T>& list) {
        const std::lock_guard<std::mutex> guard(lock);
        return list;
    }
    // Takes the list by reference so that one locked append serves the string lists. The pairs in
    // `finished` need their own code in the hook.
    void add(std::vector<std::string>& list, const std::string& what) {
        const std::lock_guard<std::mutex> guard(lock);
        list.push_back(what);
    }
};

class HostWithStandIn : public ::testing::Test {
protected:
    // The process id in the folder's name keeps test programs that run side by side apart. Tests
    // within one process share the path, so each wipes it first, which also clears what an earlier
    // process with the same id left.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        work = fs::path(temp) / ("parchway-host-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(work);
        fs::create_directories(work / "site");
        page = work / "site" / "parchway.html";
        // The stream is a temporary, closed at the end of this statement, so the whole page is on
        // disk before a host can read it.
        std::ofstream(page, std::ios::binary) << PAGE_TEXT;
        // Beside the page, and never to be served.
        std::ofstream(work / "site" / "secret.txt") << "not for the page";
        // Only named here, not created. The first test checks that the folder exists after a run,
        // so making it is the host's work.
        storage = work / "storage";
        play({{"do", "configure"}, {"browser_version", "120.0.2210.91"}});
    }
    // The error code overload keeps a file that is still held open from throwing out of the
    // teardown. Whatever stays behind is wiped by the next `SetUp` that uses the same path.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // Runs the window with the stand-in engine; `drive` plays the engine on the start-up thread
    // once the page's view is ready, then the window is closed as a user would.
    void run(const std::function<void()>& drive, parchway::BridgeTable operations = {}) {
        const parchway::WindowOptions options = window_options();
        parchway::WebView2Hooks hooks;
        hooks.refused = [this](const std::string& uri) { heard.add(heard.refused, uri); };
        hooks.call_refused = [this](const std::string& m) { heard.add(heard.calls_refused, m); };
        // Notes the address and answers with a default result, so no test starts a real browser or
        // mail program.
        hooks.open_external = [this](const std::string& uri) {
            heard.add(heard.launched, uri);
            return parchway::LaunchResult{};
        };
        hooks.tell_user = [this](const std::string& text) { heard.add(heard.told, text); };
        // Read while the hooks are built, so a test must set `real_dialog` before it calls `run`.
        // With `choose` left empty the host puts up the system's dialog itself.
        if (!real_dialog) {
            hooks.downloads.choose = [this](const std::string& name) {
                // Save questions share the list with launched addresses and are told apart by the
                // prefix: a download named Odyssey.epub is noted as "save Odyssey.epub".
                heard.add(heard.launched, "save " + name);
                // Read at the moment the host asks, not when the hooks are built, so a test can
                // change the answer between two downloads in one run.
                return choice;
            };
        }
        hooks.downloads.finished = [this](const std::string& where, const std::string& error) {
            const std::lock_guard<std::mutex> guard(heard.lock);
            heard.finished.emplace_back(where, error);
        };
        auto host = parchway::create_webview2_window(options, std::move(operations), hooks);
        parchway::RunOptions run_options;
        run_options.storage_dir = storage;
        run_options.on_start = [&] {
            // An exception must not get past this block, or the `close` below would be skipped. A
            // missing JSON key is enough to raise one, since the drives read with `at`.
            try {
                // Waits for the view and for its first finished load. The tests count loads and
                // navigations from that point, so a drive that began earlier would see changing
                // numbers.
                const json ready = play({{"do", "wait"},
                                         {"ready", true},
                                         {"completed_navigations", 1},
                                         {"timeout_ms", 20000}});
                // If the view never comes up, the drive is skipped and the failure noted, but the
                // window is still closed, so the test ends. Variables a drive would have filled
                // then stay empty, which is why tests check sizes before they index.
                if (ready.at("ok").get<bool>()) drive();
                else
                    ADD_FAILURE() << "the view never got ready: " << ready.dump();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            // Stands after the try block so that it is reached after a good drive, a failed start
            // and an exception alike.
            host->close();
        };
        // Holds the test here until the window is gone. The locals that `on_start` captured by
        // reference stay alive for that reason.
        host->run(run_options);
        // Asked after the window has gone, so it includes what the engine saw at its close, such
        // as `handlers_at_close`.
        after = play({{"do", "state"}});
    }

    // A snapshot of the moment. Inside a drive it shows the live window; for what was true after
    // the close, read `after`.
    json state() { return play({{"do", "state"}}); }

    // Shared by both ways of running a window, so the failing starts are tried with the same page
    // and colour as the good ones.
    parchway::WindowOptions window_options() const {
        parchway::WindowOptions options;
        options.title = "Parchway";
        options.page = page;
        options.background = "#0e1512";
        return options;
    }

    // A window whose only hook hears what the user is told, run until it throws.
    void run_telling(const fs::path& storage_dir) {
        // The other hooks, the operations and `on_start` stay unset: these runs are expected to
        // end before a page is up.
        parchway::WebView2Hooks hooks;
        hooks.tell_user = [this](const std::string& text) {
            heard.add(heard.told, text);
            // A message box runs a loop of its own: never inside the engine's call into the host.
            EXPECT_EQ(play({{"do", "state"}}).at("calling_host"), 0) << text;
        };
        auto host = parchway::create_webview2_window(window_options(), {}, hooks);
        parchway::RunOptions run_options;
        run_options.storage_dir = storage_dir;
        // A normal return or another exception type fails here. What the user was told is left for
        // the calling test to check in `heard`.
        EXPECT_THROW(host->run(run_options), parchway::EngineUnavailable);
    }

    fs::path work;
    fs::path page;
    fs::path storage;
    Heard heard;
    // Empty stands for a dialog the user cancelled. Otherwise it holds the chosen path and whether
    // the user agreed to replace a file already there.
    std::optional<parchway::SaveChoice> choice;
    bool real_dialog = false;  // the system's save dialog instead of `choice`
    // Null until the first `run` returns, and overwritten by each later one, so a test that loops
    // over cases must check it inside the loop.
    json after;
};

// The visible save dialog of this process, if one is up.
HWND save_dialog() {
    // The callback can capture nothing, since it is passed as a plain function pointer, so the
    // result travels through the LPARAM in this struct.
    struct Search {
        HWND found = nullptr;
    } search;
    // Goes through the top-level windows of the whole desktop, other programs' included, which is
    // why the callback compares process ids.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Room enough for "#32770", the class of the system's dialog boxes. A longer class
            // name is cut to 15 characters and so cannot match by mistake.
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (process != GetCurrentProcessId() || std::wstring(name) != L"#32770" ||
                !IsWindowVisible(window))
                return TRUE;
            reinterpret_cast<Search*>(data)->found = window;
            // Ends the enumeration at the first match. With no match the handle stays null, which
            // the caller takes as "not up yet".
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Answers the save dialog as a user would, from a thread that is not the window's: waits for it,
// notes the folder it opened in, types `file` as the name and presses Save. The folder, or empty
// when no dialog came within the bound.
fs::path answer_save_dialog(const fs::path& file) {
    // One bound for the whole wait. The dialog is looked for every 100 ms, so up to some 200 tries
    // fit into the 20 seconds.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        const HWND dialog = save_dialog();
        wchar_t folder[MAX_PATH] = {};
        // A dialog can be visible before it is able to name its folder, so a result of zero or
        // less means another try. The buffer's address is sent as it is, which works because
        // `save_dialog` only finds windows of this process.
        if (dialog != nullptr && SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH,
                                              reinterpret_cast<LPARAM>(folder)) > 0) {
            const std::wstring name = file.wstring();
            // Depending on the dialog, the name field answers to `cmb13` or to `edt1`, so both are
            // set. The name is a full path, so the file goes there whatever folder the dialog
            // shows.
            SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(name.c_str()));
            SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(name.c_str()));
            // Posted, not sent, so that this thread does not wait inside the dialog's handling of
            // the press. The button's handle goes along as it does with a real click.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
            return fs::path(folder);
        }
        std::this_thread::sleep_for(100ms);
    }
    // An empty path makes `same_folder` false, so a dialog that never came shows up as a failed
    // check in the test.
    return {};
}

// Asks the system because the user's Documents folder can be moved elsewhere. The path is empty if
// the call fails, and the test then stops at its directory check.
fs::path documents_folder() {
    PWSTR raw = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &raw)))
        folder = raw;
    // The buffer belongs to the caller and is freed whether or not the call succeeded; freeing
    // null does nothing.
    CoTaskMemFree(raw);
    return folder;
}

// Compares the folders themselves, not their spelling, so a short name, another letter case or a
// different separator still matches. An empty path or a failed lookup counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// Takes one snapshot while the window is up and checks it against each promise of a normal start,
// then uses `after` for the close.
TEST_F(HostWithStandIn, OpensThePageOnItsFixedOriginWithItsStorageScriptAndSettings) {
    json seen;
    RECT client{};
    run([&] {
        seen = state();
        // The client area has to be read inside the drive, since the window is gone once `run`
        // returns. JSON carries its handle as a plain integer.
        GetClientRect(reinterpret_cast<HWND>(seen.at("parent_window").get<std::uintptr_t>()),
                      &client);
    });
    EXPECT_EQ(seen.at("user_data_folder"), parchway::narrow(storage.wstring()));
    EXPECT_TRUE(fs::is_directory(storage));
    EXPECT_EQ(seen.at("browser_folder"), nullptr) << "the installed Evergreen runtime";
    EXPECT_EQ(seen.at("navigations"), json::array({PAGE}));
    EXPECT_EQ(seen.at("source"), PAGE);
    // The page came through the window's own filter: the engine has no other way to it.
    ASSERT_EQ(seen.at("documents").size(), 1u);
    EXPECT_EQ(seen.at("documents")[0].at("response").at("status"), 200);
    EXPECT_EQ(seen.at("documents")[0].at("response").at("body"), PAGE_TEXT);
    ASSERT_EQ(seen.at("filters").size(), 1u);
    EXPECT_EQ(seen.at("filters")[0].at("uri"), "https://parchway.example/*");
    EXPECT_EQ(seen.at("filters")[0].at("source_kinds"), 0xFFFFFFFFu) << "not the older call";

    // One document-start script: the bridge, for the app's top document only.
    ASSERT_EQ(seen.at("scripts").size(), 1u);
    const std::string script = seen.at("scripts")[0];
    // Looks for telling pieces instead of the whole script, so its wording can change as long as
    // the top-window test, the origin and the two bridge events remain.
    for (const char* part : {"window.top !== window", "'https://parchway.example'",
                             "parchway-bridge-call", "parchway-bridge-reply", "postMessage"})
        EXPECT_NE(script.find(part), std::string::npos) << part;

    const json settings = seen.at("settings");
    EXPECT_EQ(settings.at("AreDevToolsEnabled"), false);
    EXPECT_EQ(settings.at("AreHostObjectsAllowed"), false);
    EXPECT_EQ(settings.at("IsWebMessageEnabled"), true);
    EXPECT_EQ(settings.at("IsStatusBarEnabled"), false);
    // The browser's print, find, reload and zoom keys and the wheel's zoom.
    EXPECT_EQ(settings.at("AreBrowserAcceleratorKeysEnabled"), false);
    EXPECT_EQ(settings.at("IsZoomControlEnabled"), false);

    const json controller = seen.at("controller");
    EXPECT_EQ(seen.at("loader_calls"), json::array({"CreateCoreWebView2EnvironmentWithOptions",
                                                    "CreateCoreWebView2ControllerWithOptions"}));
    // The option "#0e1512" reaches the engine as "#0e1512ff": the host adds full opacity. The
    // colour has to be among the creation options to hold from the first frame.
    EXPECT_EQ(controller.at("created_with"),
              json({{"private", false}, {"background", "#0e1512ff"}}))
        << "no white flash before the page: the colour is there from the view's first frame";
    EXPECT_EQ(controller.at("background"), "#0e1512ff");
    EXPECT_EQ(controller.at("visible"), false) << "its window was never shown";
    EXPECT_EQ(controller.at("allow_external_drop"), true)
        << "files dragged from Explorer reach the page's drop";
    // Without this, a failed `GetClientRect` would leave zeros, and the next check could pass by
    // comparing two empty rectangles.
    EXPECT_GT(client.right, 0);
    EXPECT_EQ(controller.at("bounds"),
              json::array({client.left, client.top, client.right, client.bottom}));

    EXPECT_EQ(seen.at("not_implemented"), json::array()) << "the host asked what no test plays";
    EXPECT_EQ(after.at("controller").at("closed"), true) << "the engine is closed at the end";
    EXPECT_EQ(after.at("handlers_at_close"), json::object()) << "every handler removed before";
}

// Plays requests straight at the host's filter and checks that the root address alone yields the
// page, whatever the query, the spelling of the path or the sender.
TEST_F(HostWithStandIn, ServesThePageFileAloneAndNothingBesideIt) {
    struct Case {
        const char* uri;
        const char* method;
        int status;
        const char* from = "top";  // a frame's or a worker's request reaches the host too
    };
    // The query of "/?book=7" does not alter the path, so it still gets the page. The page's own
    // file name gets 404, as do climbing paths, plain or percent-encoded. A POST to the right
    // address is 405, not 404.
    const Case cases[] = {
        {PAGE, "GET", 200},
        {"https://parchway.example/?book=7", "GET", 200},
        {"https://parchway.example/secret.txt", "GET", 404},
        {"https://parchway.example/parchway.html", "GET", 404},
        {"https://parchway.example/../secret.txt", "GET", 404},
        {"https://parchway.example/%2e%2e/site/secret.txt", "GET", 404},
        {"https://parchway.example/", "POST", 405},
        {"https://parchway.example/secret.txt", "GET", 404, "frame"},
        {"https://parchway.example/secret.txt", "GET", 404, "service_worker"},
    };
    std::vector<json> answers;
    json outside;
    run([&] {
        for (const auto& c : cases)
            answers.push_back(play({{"do", "request"},
                                    {"uri", c.uri},
                                    {"method", c.method},
                                    {"context", 0},
                                    {"from", c.from}}));
        // The address of another site is sent with the same command, to show that the filter is no
        // wider than the page's origin.
        outside = play({{"do", "request"}, {"uri", "https://example.com/x.js"}, {"context", 0}});
    });
    // The loop pairs answers with cases by position, so a drive that was skipped or broke off must
    // stop the test here.
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].method) + " " + cases[i].uri + " from " + cases[i].from);
        ASSERT_EQ(answers[i].at("filtered"), true);
        const json& response = answers[i].at("response");
        ASSERT_TRUE(response.is_object()) << answers[i].dump();
        EXPECT_EQ(response.at("status"), cases[i].status);
        const std::string body = response.at("body");
        // Checked for each status, since an error body could carry the neighbouring file's text as
        // well.
        EXPECT_EQ(body.find("not for the page"), std::string::npos);
        if (cases[i].status == 200) {
            EXPECT_EQ(body, PAGE_TEXT);
            const std::string headers = response.at("headers");
            EXPECT_NE(headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
            EXPECT_NE(headers.find("Content-Security-Policy: "), std::string::npos) << headers;
        }
    }
    EXPECT_EQ(outside.at("filtered"), false) << "other sites are not the window's to answer";
}

TEST_F(HostWithStandIn, APageFileThatCannotBeReadIsAServerErrorNotACrash) {
    json answer;
    run([&] {
        // Removed only after the first load has finished, so the start succeeds and the request
        // below finds no file. To answer 500 the host must go back to the disk for each request.
        fs::remove(page);
        answer = play({{"do", "request"}, {"uri", PAGE}, {"context", 0}});
    });
    ASSERT_TRUE(answer.at("response").is_object()) << answer.dump();
    EXPECT_EQ(answer.at("response").at("status"), 500);
    EXPECT_NE(answer.at("response").at("body").get<std::string>().find("parchway.html"),
              std::string::npos);
}

// Sends one quick call, three messages to be refused and twelve slow calls, then sorts the replies
// by their mark and checks that the slow ones overlapped.
TEST_F(HostWithStandIn, CallsFromThePageComeBackAndOnlyThePagesOwnAreAnswered) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    parchway::BridgeTable operations;
    operations["echo"] = [](const json& args) { return args; };
    // Slow calls overlap: each waits until several run at once, or a while.
    operations["slow"] = [&](const json& args) {
        // Keeps the highest number of calls seen running at once. A failed exchange reloads
        // `seen`, so the loop ends when this thread has stored its count or another has stored one
        // at least as high.
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Call 0 sleeps 200 ms and call 11 sleeps 90 ms, so later calls tend to finish first and
        // the replies need not come in the order of the calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 - 10 * args.at(0).get<int>()));
        --running;
        return json{{"n", args.at(0)}};
    };
    json finished;
    run(
        [&] {
            // A call is its id, a colon and a JSON object. The two escaped bytes are one non-ASCII
            // letter in UTF-8, which shows that text survives the way through the engine and back.
            play({{"do", "message"},
                  {"source", PAGE},
                  {"text", "1:{\"name\":\"echo\",\"args\":[\"\xce\xb2\",2,null]}"}});
            // From another site, from a document without an origin, and not text at all.
            play({{"do", "message"},
                  {"source", "https://evil.example/"},
                  {"text", "2:{\"name\":\"echo\",\"args\":[]}"}});
            play({{"do", "message"},
                  {"source", "about:blank"},
                  {"text", "3:{\"name\":\"echo\",\"args\":[]}"}});
            play({{"do", "message"}, {"source", PAGE}, {"json", "{\"name\":\"echo\"}"}});
            for (int i = 0; i < 12; ++i)
                play({{"do", "message"},
                      {"source", PAGE},
                      {"text", std::to_string(10 + i) + ":{\"name\":\"slow\",\"args\":[" +
                                   std::to_string(i) + "]}"}});
            finished = play({{"do", "wait"}, {"posted", 13}, {"timeout_ms", 20000}});
        },
        operations);
    ASSERT_EQ(finished.at("ok"), true) << finished.dump();
    // Refused messages are answered with their reason, and never run.
    std::vector<std::string> posted, refusals;
    // A reply has "r" or "e" right after its id, so whichever letter comes first tells the kind:
    // "10r{"n":0}" is an answer, while "2e" and a reason is a refusal. "closing" has neither
    // letter and is left out beforehand.
    for (const std::string text : after.at("posted"))
        if (text != "closing")
            (text.find('r') < text.find('e') ? posted : refusals).push_back(text);
    // Two from foreign documents and one that was not sent as text. The other thirteen are the
    // echo and the twelve slow calls.
    EXPECT_EQ(refusals.size(), 3u) << after.at("posted").dump();
    ASSERT_EQ(posted.size(), 13u) << after.at("posted").dump();
    // The echo is first because it was sent first and the slow calls each sleep at least 90 ms
    // before they answer.
    EXPECT_EQ(posted[0], "1r[\"\xce\xb2\",2,null]");
    // Twelve replies remain and twelve different ones are looked for, so finding them all also
    // proves that none came twice.
    std::vector<std::string> slow(posted.begin() + 1, posted.end());
    std::sort(slow.begin(), slow.end());
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(std::find(slow.begin(), slow.end(),
                            std::to_string(10 + i) + "r{\"n\":" + std::to_string(i) + "}"),
                  slow.end())
            << i;
    EXPECT_GT(most.load(), 1) << "the calls ran one after another";
    // The two from other documents are refused for their sender, before they are read.
    EXPECT_EQ(heard.copy(heard.calls_refused),
              (std::vector<std::string>{"2:{\"name\":\"echo\",\"args\":[]}",
                                        "3:{\"name\":\"echo\",\"args\":[]}"}));
}

// Plays each navigation in turn and notes whether it was cancelled, reported as refused or handed
// to the system, then compares that with the table.
TEST_F(HostWithStandIn, TheMainFrameStaysOnThePageAndOutsideAddressesGoOutOnlyAfterAClick) {
    struct Case {
        const char* uri;
        bool user;
        bool frame;
        bool cancelled;
        const char* outcome;  // "launched", "refused" or ""
    };
    // The page's own origin may load in the main frame. Outside web and mail addresses are
    // cancelled there and launched only after a click; `file:` and `javascript:` are refused even
    // then. In a frame, `about:srcdoc` and the page's blobs may load but `data:` may not, and a
    // clicked outside link is still launched.
    const Case cases[] = {
        {"https://parchway.example/?book=2", false, false, false, ""},
        {"https://example.com/", true, false, true, "launched"},
        {"https://example.com/", false, false, true, "refused"},
        {"mailto:reader@example.com", true, false, true, "launched"},
        {"about:srcdoc", false, false, true, "refused"},
        {"file:///C:/Users/reader/secret.txt", true, false, true, "refused"},
        {"javascript:alert(1)", true, false, true, "refused"},
        {"about:srcdoc", false, true, false, ""},
        {"blob:https://parchway.example/5e1d", false, true, false, ""},
        {"data:text/html,<script>x</script>", false, true, true, "refused"},
        {"https://example.com/frame", false, true, true, "refused"},
        {"https://example.com/clicked", true, true, true, "launched"},
    };
    std::vector<json> answers;
    std::vector<bool> refused, launched;
    run([&] {
        for (const auto& c : cases) {
            const auto refused_before = heard.copy(heard.refused).size();
            const auto launched_before = heard.copy(heard.launched).size();
            answers.push_back(
                play({{"do", "navigate"}, {"uri", c.uri}, {"user", c.user}, {"frame", c.frame}}));
            // Refusals are told inside the event; launches happen off the window thread.
            const auto now_refused = heard.copy(heard.refused);
            refused.push_back(now_refused.size() > refused_before && now_refused.back() == c.uri);
            // Waits up to 200 times 10 ms, two seconds, and only where a launch is expected, so
            // the refused cases do not slow the test.
            if (std::string(c.outcome) == "launched")
                for (int i = 0; i < 200 && heard.copy(heard.launched).size() == launched_before;
                     ++i)
                    std::this_thread::sleep_for(10ms);
            const auto now_launched = heard.copy(heard.launched);
            launched.push_back(now_launched.size() > launched_before &&
                               now_launched.back() == c.uri);
        }
        // Gives a launch that should not happen time to arrive before the window closes and the
        // total is compared.
        std::this_thread::sleep_for(300ms);
    });
    std::size_t launches = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.uri) + (c.frame ? " in a frame" : " in the main frame") +
                     (c.user ? " after a click" : ""));
        EXPECT_EQ(answers[i].at("cancelled"), c.cancelled);
        const std::string outcome = c.outcome;
        EXPECT_EQ(refused[i], outcome == "refused");
        EXPECT_EQ(launched[i], outcome == "launched");
        if (outcome == "launched") ++launches;
    }
    // Three rows of the table launch, so the list must hold exactly three entries. This catches a
    // second launch of the same address, which the check for each case would miss.
    EXPECT_EQ(heard.copy(heard.launched).size(), launches) << "a launch nobody asked for";
    // Only the first case was let through in the main frame, so its address is still the document
    // after all the cancelled ones.
    EXPECT_EQ(after.at("source"), "https://parchway.example/?book=2");
}

// A request for a new window is marked as handled each time, so the engine opens none. Only a
// clicked outside address goes to the system; a clicked blank page or the page's own address leads
// nowhere.
TEST_F(HostWithStandIn, NoSecondWindowEverOpens) {
    struct Case {
        const char* uri;
        bool user;
        bool launched;
    };
    const Case cases[] = {{"https://example.com/book", true, true},
                          {"https://example.com/popup", false, false},
                          {"about:blank", true, false},
                          {"https://parchway.example/", true, false},
                          {"mailto:reader@example.com", true, true}};
    std::vector<json> answers;
    run([&] {
        for (const auto& c : cases)
            answers.push_back(play({{"do", "new_window"}, {"uri", c.uri}, {"user", c.user}}));
        // Launches come from another thread, so one pause covers all the cases before the window
        // closes.
        std::this_thread::sleep_for(300ms);
    });
    const auto launched = heard.copy(heard.launched);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].uri);
        EXPECT_EQ(answers[i].at("handled"), true);
        EXPECT_EQ(answers[i].at("window_opened"), false);
        // Searches the whole list, since launches may arrive in any order. That works because each
        // address stands only once in the table.
        EXPECT_EQ(std::count(launched.begin(), launched.end(), cases[i].uri) > 0,
                  cases[i].launched);
    }
}

// What the host told the page of its downloads' ends, read back from the scripts it ran there.
std::vector<json> told_downloads(const json& state) {
    // Must match the start of the script the host runs, character for character. If the two drift
    // apart, no download is found and the tests' counts fail.
    static const std::string head = "new CustomEvent('parchway-download', { detail: ";
    std::vector<json> told;
    for (const auto& script : state.value("executed", json::array())) {
        const std::string text = script.get<std::string>();
        const auto at = text.find(head);
        if (at == std::string::npos) continue;
        // Searches from the end because the JSON may hold the same characters inside an error text
        // or a path. What lies between the head and this point is the event's detail.
        const auto end = text.rfind(" }));");
        told.push_back(json::parse(text.substr(at + head.size(), end - at - head.size())));
    }
    return told;
}

// Saves three times to the same chosen path: to an empty place, over a file without a yes, and
// over it with one.
TEST_F(HostWithStandIn, ADownloadGoesWhereTheUserChoseAndNeverOverAFileWithoutAYes) {
    // Deliberately not the folder the engine suggests, so a file found here proves that the user's
    // choice was followed.
    const fs::path chosen = work / "Books" / "Odyssey.epub";
    fs::create_directories(chosen.parent_path());
    json first, second, third;
    run([&] {
        const std::string suggested = (work / "Downloads" / "Odyssey.epub").string();
        choice = parchway::SaveChoice{chosen, false};
        first = play({{"do", "download"},
                      {"uri", "blob:https://parchway.example/1"},
                      {"suggested_path", suggested},
                      {"mime", "application/epub+zip"},
                      {"content", "first edition"}});
        // The first download must have ended before the second begins, or there would be no file
        // yet for the second to run into.
        play({{"do", "wait"}, {"downloads", 1}, {"timeout_ms", 10000}});
        // The file is there now; without the user's yes it stays as it is.
        second = play({{"do", "download"},
                       {"uri", "blob:https://parchway.example/2"},
                       {"suggested_path", suggested},
                       {"mime", "application/epub+zip"},
                       {"content", "second edition"}});
        play({{"do", "wait"}, {"downloads", 2}, {"timeout_ms", 10000}});
        choice = parchway::SaveChoice{chosen, true};
        third = play({{"do", "download"},
                      {"uri", "blob:https://parchway.example/3"},
                      {"suggested_path", suggested},
                      {"mime", "application/epub+zip"},
                      {"content", "third edition"}});
        play({{"do", "wait"}, {"downloads", 3}, {"timeout_ms", 10000}});
        // Leaves the host time to report the last ending to the hook and to the page before the
        // window closes.
        std::this_thread::sleep_for(200ms);
    });
    EXPECT_EQ(read_file(chosen), "third edition");
    const json downloads = after.at("downloads");
    ASSERT_EQ(downloads.size(), 3u) << downloads.dump();
    EXPECT_EQ(downloads[0].at("state"), "completed");
    EXPECT_EQ(downloads[1].at("state"), "cancelled");
    EXPECT_EQ(downloads[2].at("state"), "completed");
    for (const auto& d : downloads) EXPECT_EQ(d.at("handled"), true) << "no engine download bar";
    const auto launched = heard.copy(heard.launched);
    // The host passes the bare file name to the question, without the suggested folder, and asks
    // again for each download.
    EXPECT_EQ(std::count(launched.begin(), launched.end(), "save Odyssey.epub"), 3);
    const auto finished = heard.copy(heard.finished);
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0].second, "");
    // Refusing to replace a file counts as an error with a reason, not as a cancel: the page is
    // told this text with `cancelled` false.
    EXPECT_NE(finished[1].second.find("is already there and was not replaced"), std::string::npos);
    EXPECT_EQ(finished[2].second, "");
    // The page is told each end in turn: where the file went, or why it did not.
    EXPECT_EQ(told_downloads(after),
              (std::vector<json>{
                  {{"path", chosen.string()}, {"error", ""}, {"cancelled", false}},
                  {{"path", ""}, {"error", finished[1].second}, {"cancelled", false}},
                  {{"path", chosen.string()}, {"error", ""}, {"cancelled", false}},
              }));
}

// The system's save dialog opens in Documents, not in the engine's download folder nor where the
// program was started, and then in the folder the user last saved to.
TEST_F(HostWithStandIn, TheSaveDialogOpensInDocumentsThenWhereTheUserLastSaved) {
    const fs::path documents = documents_folder();
    ASSERT_TRUE(fs::is_directory(documents)) << documents;
    const fs::path chosen = work / "Books";
    fs::create_directories(chosen);
    // Created so that a dialog which followed the engine's suggested path could open here and be
    // caught by the check below.
    fs::create_directories(work / "Downloads");
    real_dialog = true;
    std::vector<fs::path> opened_in;
    run([&] {
        for (const char* name : {"first.epub", "second.epub"}) {
            // `play` has to return while the dialog is still up, because this same thread answers
            // it in the next statement.
            play({{"do", "download"},
                  {"uri", std::string("blob:https://parchway.example/") + name},
                  {"suggested_path", (work / "Downloads" / name).string()},
                  {"mime", "application/epub+zip"},
                  {"content", name}});
            opened_in.push_back(answer_save_dialog(chosen / name));
            // The list has just grown, so this waits for one ended download in the first round and
            // two in the second. The first dialog is then finished before the second is looked
            // for.
            play({{"do", "wait"}, {"downloads", opened_in.size()}, {"timeout_ms", 10000}});
        }
        std::this_thread::sleep_for(200ms);
    });
    ASSERT_EQ(opened_in.size(), 2u);
    EXPECT_TRUE(same_folder(opened_in[0], documents))
        << "opened in " << opened_in[0] << ", not " << documents;
    EXPECT_TRUE(same_folder(opened_in[1], chosen)) << "opened in " << opened_in[1];
    EXPECT_EQ(read_file(chosen / "first.epub"), "first.epub");
    EXPECT_EQ(read_file(chosen / "second.epub"), "second.epub");
}

// The page is told of the cancel by its own flag, unlike the refused overwrite, which comes as an
// error.
TEST_F(HostWithStandIn, ACancelledSaveDialogSavesNothing) {
    json answer;
    run([&] {
        choice.reset();
        play({{"do", "download"},
              {"uri", "blob:https://parchway.example/1"},
              {"suggested_path", (work / "Downloads" / "notes.txt").string()},
              {"mime", "text/plain"},
              {"content", "notes"}});
        answer = play({{"do", "wait"}, {"downloads", 1}, {"timeout_ms", 10000}});
    });
    EXPECT_FALSE(fs::exists(work / "Downloads" / "notes.txt"));
    ASSERT_EQ(after.at("downloads").size(), 1u);
    EXPECT_EQ(after.at("downloads")[0].at("state"), "cancelled");
    const auto told = told_downloads(after);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at("cancelled"), true) << told[0].dump();
}

TEST_F(HostWithStandIn, TheContextMenuKeepsOnlyTextItems) {
    const auto item = [](const char* name) { return json{{"name", name}, {"kind", "command"}}; };
    const json separator{{"name", "separator"}, {"kind", "separator"}};
    json mixed, none;
    run([&] {
        // Taking out the items that do not concern text leaves separators at both ends and two in
        // a row before "selectAll". The expected list has only the one between "paste" and
        // "selectAll", so the host tidies separators too.
        mixed = play({{"do", "context_menu"},
                      {"items",
                       {item("back"), item("forward"), item("reload"), separator, item("cut"),
                        item("copy"), item("paste"), separator, item("saveAs"), item("print"),
                        separator, item("selectAll"), separator, item("inspectElement")}}});
        // Only a separator survives here, which alone is no menu. The host empties the list and
        // marks the event handled, so the engine shows nothing.
        none = play({{"do", "context_menu"},
                     {"items", {item("back"), separator, item("reload"), item("saveImageAs")}}});
    });
    EXPECT_EQ(mixed.at("items"), json::array({"cut", "copy", "paste", "separator", "selectAll"}));
    EXPECT_EQ(mixed.at("handled"), false);
    EXPECT_EQ(none.at("items"), json::array());
    EXPECT_EQ(none.at("handled"), true) << "nothing left to show";
}

TEST_F(HostWithStandIn, AnEngineThatCannotStartIsToldToTheUserAndEndsTheRun) {
    struct Case {
        const char* step;
        long status;
        const char* words;
    };
    // The codes do not fit a signed 32-bit `long` as written, so they are cast to the negative
    // values an HRESULT has. Two are repeated to the user as numbers; the third is put into words.
    const Case cases[] = {
        {"environment_result", static_cast<long>(0x80070005), "0x80070005"},
        {"controller_result", static_cast<long>(0x8007139F), "0x8007139F"},
        {"environment_result", static_cast<long>(0x80070002), "is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Each case expects exactly one message, so those of the case before must go first.
        heard.told.clear();
        play({{"do", "configure"}, {"browser_version", "120.0.2210.91"}, {c.step, c.status}});
        run_telling(storage);
        const auto told = heard.copy(heard.told);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.words), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(std::string(parchway::WEBVIEW2_DOWNLOAD_URL)), std::string::npos);
    }
}

TEST_F(HostWithStandIn, AStorageFolderThatCannotBeMadeIsToldAsItIs) {
    // `page` is a regular file, so no folder can be made beneath it and the host fails before it
    // needs the engine.
    run_telling(page / "webdata");  // under a file
    const auto told = heard.copy(heard.told);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("cannot create the web storage folder"), std::string::npos) << told[0];
    EXPECT_EQ(told[0].find("Repair or reinstall"), std::string::npos) << "not the engine's fault";
    EXPECT_EQ(play({{"do", "state"}}).at("loader_calls"), json::array())
        << "the engine is not started without its folder";
}

// One report of a dead page process is enough: the host navigates to the same address again within
// the same view.
TEST_F(HostWithStandIn, APageWhoseProcessDiedIsLoadedAgain) {
    json seen;
    run([&] {
        play({{"do", "process_failed"}, {"kind", "render_process_exited"}});
        seen = play({{"do", "wait"}, {"navigations", 2}, {"timeout_ms", 10000}});
    });
    ASSERT_EQ(seen.at("ok"), true) << seen.dump();
    EXPECT_EQ(after.at("navigations"), json::array({PAGE, PAGE}));
}

// Takes the flat object that `state` returns. The answer to a "wait" holds the same data one level
// down, under "state".
HWND parent_of(const json& state) {
    return reinterpret_cast<HWND>(state.at("parent_window").get<std::uintptr_t>());
}

TEST_F(HostWithStandIn, TheViewIsSeenExactlyWhileItsWindowIs) {
    // Each step runs from another thread, as the caption repaint's hide and show did.
    struct Step {
        int show;
        bool visible;
    };
    // Each step flips the visibility, starting from a window that is not shown, so a host that
    // ignored any one step would be caught at it.
    const Step steps[] = {{SW_SHOWNORMAL, true},
                          {SW_HIDE, false},
                          {SW_SHOW, true},
                          {SW_MINIMIZE, false},
                          {SW_RESTORE, true}};
    std::vector<json> seen;
    run([&] {
        const HWND parent = parent_of(state());
        for (const Step& step : steps) {
            ShowWindow(parent, step.show);
            // The view follows on the window's thread, so the test waits for the change. A wait
            // that times out still returns the state, and the check below then names the step.
            seen.push_back(play({{"do", "wait"},
                                 {"controller", {{"visible", step.visible}}},
                                 {"timeout_ms", 2000}}));
        }
    });
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].at("state").at("controller").at("visible"), steps[i].visible)
            << "step " << i;
}

// The reports are counted until the page speaks; the third in a row loads it again. Each case runs
// a window of its own.
TEST_F(HostWithStandIn, ABusyPageIsLoadedAgainOnlyWhenTheReportsKeepComing) {
    struct Case {
        const char* kind;
        int times;
        bool page_speaks_between;  // the page answers between two series of reports
        int loads;                 // the page's loads in all, the first included
    };
    // Two reports leave the page alone and three load it again. Two, a message and two more make
    // four reports but no load, because the message starts the count over. An exited page process
    // needs one report, and a lost GPU process causes no load.
    const Case cases[] = {
        {"render_process_unresponsive", 2, false, 1}, {"render_process_unresponsive", 3, false, 2},
        {"render_process_unresponsive", 2, true, 1},  {"render_process_exited", 1, false, 2},
        {"gpu_process_exited", 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " x" + std::to_string(c.times));
        // Clears the engine's records, so that the loads counted below belong to this case alone.
        play({{"do", "reset"}});
        json seen;
        run([&] {
            play({{"do", "process_failed"}, {"kind", c.kind}, {"times", c.times}});
            if (c.page_speaks_between) {
                // No operation is called "nothing", and the table is empty anyway. A message from
                // the page is a sign of life whether or not its call can be carried out.
                play({{"do", "message"}, {"source", PAGE}, {"text", "1:{\"name\":\"nothing\"}"}});
                play({{"do", "process_failed"}, {"kind", c.kind}, {"times", c.times}});
            }
            seen = play({{"do", "wait"}, {"completed_navigations", c.loads}, {"timeout_ms", 5000}});
            // Whatever the engine still had queued.
            play({{"do", "wait"}, {"completed_navigations", c.loads + 1}, {"timeout_ms", 200}});
        });
        EXPECT_EQ(seen.at("ok"), true);
        EXPECT_EQ(after.at("navigations").size(), static_cast<std::size_t>(c.loads));
    }
}

TEST_F(HostWithStandIn, ABrowserProcessThatEndsIsStartedAgainWithThePage) {
    json seen;
    run([&] {
        // Here the view itself is lost, so another navigation is not enough: the host has to
        // create the environment and the controller anew.
        play({{"do", "process_failed"}, {"kind", "browser_process_exited"}});
        seen = play({{"do", "wait"},
                     {"ready", true},
                     {"loader_calls", 4},
                     {"completed_navigations", 1},
                     {"timeout_ms", 10000}});
    });
    ASSERT_EQ(seen.at("ok"), true) << seen.dump();
    EXPECT_EQ(seen.at("state").at("loader_calls"),
              json::array({"CreateCoreWebView2EnvironmentWithOptions",
                           "CreateCoreWebView2ControllerWithOptions",
                           "CreateCoreWebView2EnvironmentWithOptions",
                           "CreateCoreWebView2ControllerWithOptions"}));
    EXPECT_EQ(seen.at("state").at("source"), PAGE);
    EXPECT_EQ(heard.copy(heard.told), std::vector<std::string>{}) << "nothing to tell the user";
}

// The page saves on "closing" and answers with the call of the same name; the window waits for
// that, or a second at most. A page that never called the host has nothing to save.
TEST_F(HostWithStandIn, ClosingTellsThePageAndWaitsForItsAnswer) {
    struct Case {
        const char* name;
        bool speaks;   // the page has called the host before the close
        bool answers;  // and answers "closing"
        bool session;  // the session ends instead of the user closing the window
    };
    const Case cases[] = {
        {"answered", true, true, false},
        {"not answered", true, false, false},
        {"silent page", false, false, false},
        {"session ends", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play({{"do", "reset"}});
        // Declared outside the drive because in the cases without a session end the thread is
        // still answering while the drive has returned and `run` closes the window.
        std::thread answering;
        json told;
        LRESULT query = 0;
        run([&] {
            if (c.speaks)
                play({{"do", "message"}, {"source", PAGE}, {"text", "1:{\"name\":\"nothing\"}"}});
            // The reply to the first call must be in before the close, so that "closing" is
            // reliably the second message posted.
            play({{"do", "wait"}, {"posted", c.speaks ? 1 : 0}, {"timeout_ms", 2000}});
            const HWND parent = parent_of(state());
            // For the silent page there is nobody to answer. The drive ends here and `run` closes
            // the window at once.
            if (!c.speaks) return;
            // The page, answering while the window waits (the driver's calls need its loop).
            answering = std::thread([&] {
                // Returns when "closing" has been posted, so its snapshot shows the window at that
                // moment, before the page has answered.
                told = play({{"do", "wait"}, {"posted", 2}, {"timeout_ms", 3000}});
                if (c.answers)
                    play({{"do", "message"},
                          {"source", PAGE},
                          {"text", "2:{\"name\":\"closing\",\"args\":[]}"}});
            });
            if (c.session) {
                query = SendMessageW(parent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
                // Returns once the page has answered: the process may go right after.
                SendMessageW(parent, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                // The answer must be through before the drive returns, since `run` closes the
                // window right after it.
                answering.join();
            }
        });
        // In the other cases the thread worked during the close and is joined here. `told` may be
        // read only after that.
        if (answering.joinable()) answering.join();
        const json posted = after.at("posted");
        if (!c.speaks) {
            EXPECT_EQ(posted, json::array()) << "nothing to save, so nothing to wait for";
            // `told` was never filled for this case, and reading it below would throw.
            continue;
        }
        ASSERT_GE(posted.size(), 2u) << posted.dump();
        EXPECT_EQ(posted[1], "closing");
        EXPECT_EQ(told.at("state").at("controller").at("visible"), false)
            << "the page is hidden first, so that it saves as a hidden page does";
        if (c.answers) {
            // The page's "closing" is itself a call with id 2, so it gets an ordinary reply: the
            // id, "r" for a result, and null.
            EXPECT_NE(std::find(posted.begin(), posted.end(), "2rnull"), posted.end())
                << posted.dump();
        }
        if (c.session) {
            EXPECT_EQ(query, TRUE) << "the session may end";
        }
    }
}

// The system asks first and may then say that the session goes on. The window must save in
// between, but stay alive and show its view again.
TEST_F(HostWithStandIn, ALogOffThatIsCancelledLeavesTheWindowAsItWas) {
    json saved, resumed;
    LRESULT query = 0;
    run([&] {
        const HWND parent = parent_of(state());
        // Shown first, so that the visible view checked at the end is one that was hidden for the
        // log-off and brought back.
        ShowWindow(parent, SW_SHOWNORMAL);
        // The page has to call the host once, because a page that never did is not asked to save.
        play({{"do", "message"}, {"source", PAGE}, {"text", "1:{\"name\":\"nothing\"}"}});
        play({{"do", "wait"}, {"posted", 1}, {"timeout_ms", 2000}});
        query = SendMessageW(parent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        saved = play({{"do", "wait"}, {"posted", 2}, {"timeout_ms", 2000}});
        play({{"do", "message"}, {"source", PAGE}, {"text", "2:{\"name\":\"closing\"}"}});
        // Longer than the close's bound: the window waits for the session, not for the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        // FALSE means that the session is not ending after all; this is what lets the window go
        // back to normal.
        SendMessageW(parent, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        play({{"do", "message"}, {"source", PAGE}, {"text", "3:{\"name\":\"nothing\"}"}});
        // Four messages by now: the reply to call 1, "closing", the reply to call 2 and the reply
        // to call 3. The last proves that the bridge still works.
        resumed = play({{"do", "wait"}, {"posted", 4}, {"timeout_ms", 2000}});
    });
    EXPECT_EQ(query, TRUE);
    EXPECT_EQ(saved.at("state").at("posted").back(), "closing") << saved.dump();
    ASSERT_EQ(resumed.at("ok"), true) << "the page is still answered: " << resumed.dump();
    EXPECT_EQ(resumed.at("state").at("controller").at("visible"), true) << "seen again";
    EXPECT_EQ(resumed.at("state").at("controller").at("closed"), false);
}

// Floods the window with size messages from a second thread up to and through its close, then
// checks that the engine noted nothing during it.
TEST_F(HostWithStandIn, NothingQueuedForTheWindowRunsWhileTheEngineCloses) {
    std::atomic<bool> done{false};
    std::thread resizer;
    run([&] {
        const HWND parent = parent_of(state());
        // Sizes keep arriving while the window goes; the engine pumps them inside Close.
        resizer = std::thread([&, parent] {
            while (!done) {
                // Posting to a window that is gone merely fails, so the loop can run on harmlessly
                // until `done` is set.
                PostMessageW(parent, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // Lets a number of sizes queue up before the drive returns and the close begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // Set only after `run` has returned, so messages keep coming for the whole length of the
    // close.
    done = true;
    resizer.join();
    EXPECT_EQ(after.at("during_close"), json::array());
    EXPECT_EQ(after.at("handlers_at_close"), json::object());
}

TEST_F(HostWithStandIn, AnAnswerTooLongForTheEngineStillEndsTheCall) {
    parchway::BridgeTable operations;
    operations["echo"] = [](const json& args) { return args; };
    run(
        [&] {
            // The limit is set with the window already running, just before the one call it is
            // meant for.
            play(
                {{"do", "configure"}, {"browser_version", "120.0.2210.91"}, {"message_limit", 64}});
            // Echoed back, the argument makes a 104-character array, or 106 characters with "7r"
            // in front, well above the limit of 64.
            play({{"do", "message"},
                  {"source", PAGE},
                  {"text", "7:{\"name\":\"echo\",\"args\":[\"" + std::string(100, 'x') + "\"]}"}});
            play({{"do", "wait"}, {"posted", 1}, {"timeout_ms", 5000}});
        },
        operations);
    ASSERT_GE(after.at("posted").size(), 1u);
    const std::string reply = after.at("posted")[0];
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // reply begins with id 7, "e" for an error and the reason. The page's call thus ends with an
    // error instead of waiting on.
    EXPECT_EQ(reply.rfind("7ethe window could not pass the answer to the page", 0), 0u) << reply;
}

}  // namespace
