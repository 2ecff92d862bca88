// Library sync in the real window, with the real parts: each "computer" is a storage folder and a
// data folder of its own, and each run of the window on one of them stands for a start of the
// program there. The page (built with a driver bundled after it) signs in through the Library
// dialog, imports through the window's file chooser and reads with real page turns; the host's
// sync operations are the program's own, with the password in GNOME Keyring (a private D-Bus
// session, see with_keyring.sh) and each of the WebDAV servers readers have (dav_servers.hpp) as
// the server. A loopback stand-in sits in front of it: it passes everything on, or goes away
// (offline), or answers as a broken server would.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/bridge_sync.hpp"
#include "app/host_gtk.hpp"
#include "app/host_gtk_glib.hpp"
#include "sync/account_file.hpp"
#include "sync/keyring.hpp"
#include "sync/computer_name.hpp"
#include "sync/sync.hpp"
#include "tests/support/gtk_click.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/sync/dav_servers.hpp"
#include "tests/sync/misbehaving_dav.hpp"

namespace parchway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DAV_PASSWORD;
using testing::DAV_USER;
using testing::DavFault;
using testing::MisbehavingDav;
using testing::TempDir;

constexpr std::size_t MAX_FIXTURE_BYTES = 1u << 20;
// Long enough for a window to start, sync a small library and do a step's work; a page that
// hangs closes its window instead of holding up the run.
constexpr auto RUN_BOUND = 90s;

// One computer: the web storage (books, places, the sync memo) and the program's data folder
// ("account.json").
struct Computer {
    explicit Computer(const std::string& called)
        : name(called), storage("parchway-sync-" + called), data("parchway-sync-data-" + called) {}
    std::string name;
    TempDir storage;
    TempDir data;
};

// Runs `work` on the window loop and waits for it.
bool on_window_loop(const std::function<bool()>& work) {
    std::mutex mutex;
    std::condition_variable made;
    bool done = false;
    bool result = false;
    post_to_main([&] {
        const bool ok = work();
        std::lock_guard lock(mutex);
        result = ok;
        done = true;
        made.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!made.wait_for(lock, 10s, [&] { return done; })) return false;
    return result;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the test can change while a window runs: the stand-in server's behaviour.
struct Stage {
    MisbehavingDav* server = nullptr;
    DavOptions dav;
};

DavFault fault_named(const std::string& name) {
    static const std::map<std::string, DavFault> faults{
        {"none", DavFault::none},
        {"unauthorized", DavFault::unauthorized},
        {"forbidden", DavFault::forbidden},
        {"precondition", DavFault::precondition},
        {"full", DavFault::full},
        {"silent", DavFault::silent},
        {"redirect_away", DavFault::redirect_away},
        {"cut_body", DavFault::cut_body},
        {"keeps_less", DavFault::keeps_less},
    };
    const auto found = faults.find(name);
    if (found == faults.end()) throw std::invalid_argument("no fault " + name);
    return found->second;
}

// One start of the program on `computer`: the window runs the driver's `step` and ends. Returns
// what the page reported (an object with ok, or null when it never reported).
Json run_window(Computer& computer, const Json& step, const Stage& stage = {}) {
    // Apache calls the ETag of a file changed within the last second weak, and If-Match never
    // matches a weak ETag: a start a moment after the other computer's last write would find
    // every conditional write refused. Real computers are further apart than that.
    std::this_thread::sleep_for(1100ms);
    static int serial = 0;
    const std::string title =
        "Parchway sync test " + computer.name + " " + std::to_string(++serial);
    TempDir fixtures("parchway-sync-files");
    std::mutex mutex;
    Json reported;
    std::vector<std::string> chosen;

    // The program's own sync operations on this computer's data folder.
    Sync sync(computer.data.path(), secret_service_keyring(), stage.dav);
    BridgeTable table;
    add_sync_operations(table, sync);
    GtkHost* host = nullptr;
    table["stage"] = [&](const Json&) { return step; };
    table["report"] = [&](const Json& args) {
        std::lock_guard lock(mutex);
        reported = args.at(0);
        return Json{{"ok", true}};
    };
    table["fixture"] = [&](const Json& args) {
        const auto& fixture = args.at(0);
        const auto name = fixture.value("name", std::string());
        if (name.empty() || name.find('/') != std::string::npos || !fixture.contains("bytes") ||
            !fixture.at("bytes").is_array() || fixture.at("bytes").size() > MAX_FIXTURE_BYTES)
            return Json{{"ok", false}, {"error", "a fixture needs a plain name and its bytes"}};
        std::string bytes;
        for (const auto& byte : fixture.at("bytes"))
            bytes.push_back(static_cast<char>(byte.get<int>()));
        const auto path = fixtures.path() / name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return Json{{"ok", false}, {"error", "cannot write " + path.string()}};
        std::lock_guard lock(mutex);
        chosen.push_back(path.string());
        return Json{{"ok", true}};
    };
    table["click"] = [&title](const Json& args) {
        const double x = args.at(0).value("x", -1.0);
        const double y = args.at(0).value("y", -1.0);
        if (x < 0 || y < 0) return Json{{"ok", false}, {"error", "no point given"}};
        return Json{{"ok", on_window_loop([&] {
                         return testing::click_web_view(testing::web_view_of_window(title), x, y);
                     })}};
    };
    table["fault"] = [&stage](const Json& args) {
        if (stage.server == nullptr) return Json{{"ok", false}, {"error", "no stand-in server"}};
        stage.server->set_fault(fault_named(args.at(0).get<std::string>()));
        return Json{{"ok", true}};
    };
    // For looking at the window by hand: PARCHWAY_SYNC_SHOTS names a folder for screenshots.
    table["shot"] = [](const Json& args) {
        const char* folder = std::getenv("PARCHWAY_SYNC_SHOTS");
        if (folder == nullptr || *folder == '\0') return Json{{"ok", true}};
        const std::string file = (fs::path(folder) / (args.at(0).get<std::string>() + ".png"));
        // The engine paints on its own time: what the page just changed may not be on screen yet.
        std::this_thread::sleep_for(1s);
        const std::string command = "import -window root '" + file + "'";
        return Json{{"ok", std::system(command.c_str()) == 0}};
    };
    table["done"] = [&host](const Json&) {
        host->close();
        return Json{{"ok", true}};
    };

    GtkHooks hooks;
    hooks.choose_files = [&] {
        std::lock_guard lock(mutex);
        return chosen;
    };
    WindowOptions options;
    options.title = title;
    options.background = "#0e1512";
    options.width = 1180;
    options.height = 920;
    options.page = SYNC_FLOWS_PAGE;
    const auto window = create_gtk_window(options, std::move(table), std::move(hooks));
    host = window.get();

    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    bool loop_ended = false;
    std::thread bound([&] {
        std::unique_lock lock(bound_mutex);
        if (!bound_cv.wait_for(lock, RUN_BOUND, [&] { return loop_ended; })) host->close();
    });
    RunOptions run_options;
    run_options.storage_dir = computer.storage.path();
    run_options.on_start = [&window] { window->show(); };
    window->run(run_options);
    {
        std::lock_guard lock(bound_mutex);
        loop_ended = true;
    }
    bound_cv.notify_all();
    bound.join();
    std::lock_guard lock(mutex);
    // Every report, for following a whole flow by hand: a failure shows only the one it is in.
    if (std::getenv("PARCHWAY_SYNC_REPORTS") != nullptr)
        std::cerr << "report " << reported.dump() << std::endl;
    return reported;
}

// Why a run of the whole flow cannot happen here, or "" when it can.
std::string missing_parts(const testing::DavServerKind& kind) {
    if (std::string missing = kind.missing(); !missing.empty()) return missing;
    try {
        secret_service_keyring()->lookup("https://probe.invalid/", "probe");
    } catch (const KeyringUnavailable& e) {
        return std::string("no Secret Service to keep the password (run under with_keyring.sh): ") +
               e.what();
    }
    return {};
}

DavOptions direct() {
    DavOptions options;
    options.proxy = "";  // loopback only, whatever the environment names
    return options;
}

// The server's copy of the library and of one book's state, as the server keeps them on disk.
struct ServerLibrary {
    fs::path root;
    Json index() const { return Json::parse(read_text(root / "library.json")); }
    Json state(const std::string& id) const {
        return Json::parse(read_text(root / "books" / id / "state.json"));
    }
    std::string only_id() const {
        const Json books = index().at("books");
        return books.size() == 1 ? books[0].value("id", std::string()) : std::string();
    }
};

#define EXPECT_STEP(report)                                                  \
    do {                                                                     \
        ASSERT_TRUE((report).is_object()) << "the page never reported";      \
        ASSERT_TRUE((report).value("ok", false)) << (report).dump();         \
        EXPECT_EQ((report).at("errors"), Json::array()) << "the page threw"; \
    } while (false)

Json sign_in_step(const std::string& step, const MisbehavingDav& server) {
    return Json{{"step", step},
                {"server", server.url("/dav/")},
                {"user", DAV_USER},
                {"password", DAV_PASSWORD}};
}

// The edit also types `words` in front of the book's text, before the place read: every place
// after them moves on by as many characters on that computer.
Json edit_step(const std::string& title, const std::string& description, const std::string& words) {
    return Json{
        {"step", "offline_edit"}, {"title", title}, {"description", description}, {"words", words}};
}

// The titles and descriptions of a computer's books, as its page stores them.
std::vector<std::pair<std::string, std::string>> kept_books(const Json& seen) {
    std::vector<std::pair<std::string, std::string>> books;
    for (const auto& book : seen.at("stored"))
        books.emplace_back(book.value("title", ""), book.value("description", ""));
    return books;
}

class SyncWindow : public ::testing::TestWithParam<testing::DavServerKind> {};

TEST_P(SyncWindow, TwoComputersShareBooksPlacesAndEditsThroughOneServer) {
    if (const auto missing = missing_parts(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    const auto dav = GetParam().start();
    MisbehavingDav server(dav->port());
    const ServerLibrary library{dav->dav_root() / "Parchway"};
    Computer a("a");
    Computer b("b");
    const Stage online{&server, direct()};

    // A signs in through the Library dialog and brings a book; its place reaches the server.
    const Json a1 = run_window(a, sign_in_step("first", server), online);
    EXPECT_STEP(a1);
    EXPECT_TRUE(a1.value("plainTicked", false));
    const std::string id = library.only_id();
    ASSERT_FALSE(id.empty()) << library.index().dump();
    EXPECT_EQ(library.state(id).at("place").at("at"), a1.at("place"));
    EXPECT_EQ(read_account(a.data.path())->user, DAV_USER);
    EXPECT_EQ(secret_service_keyring()->lookup(server.url("/dav/"), DAV_USER), DAV_PASSWORD);

    // B signs in: the book arrives at the same place; B reads on and that place goes up.
    const Json b1 = run_window(b, sign_in_step("second", server), online);
    EXPECT_STEP(b1);
    EXPECT_EQ(b1.at("arrived"), a1.at("place"));
    EXPECT_NE(b1.at("place"), a1.at("place"));
    EXPECT_EQ(library.state(id).at("place").at("at"), b1.at("place"));

    // A starts signed in (the password from the keyring, no form) and opens the book at B's
    // place; the book is left open as the program ends.
    const Json a2 = run_window(a, Json{{"step", "again"}}, online);
    EXPECT_STEP(a2);
    EXPECT_FALSE(a2.value("form", true));
    EXPECT_EQ(a2.at("place"), b1.at("place"));

    // B reads on while A is left open on the older place.
    const Json b2 = run_window(b, Json{{"step", "read_on"}}, online);
    EXPECT_STEP(b2);
    EXPECT_EQ(b2.at("opened"), b1.at("place"));
    const Json newer = b2.at("place");
    EXPECT_EQ(library.state(id).at("place").at("at"), newer);

    // A comes back with the book still open there: closing it does not send its older place
    // over the newer one, and the book then opens at the newer place.
    const Json a3 = run_window(a, Json{{"step", "left_open"}}, online);
    EXPECT_STEP(a3);
    EXPECT_EQ(a3.at("shownAtStart"), b1.at("place"));
    EXPECT_EQ(library.state(id).at("place").at("at"), newer);
    EXPECT_EQ(a3.at("reopened"), newer);

    // Both offline: each reads on and edits the book in its own way, and is told the server
    // cannot be reached.
    server.go_offline();
    const Stage offline{&server, direct()};
    const Json a4 =
        run_window(a, edit_step("The River Book, on A", "Edited on A.", "Words from A. "), offline);
    EXPECT_STEP(a4);
    const Json b3 = run_window(
        b, edit_step("The River Book, on B", "Edited on B.", "Other words put in front by B. "),
        offline);
    EXPECT_STEP(b3);
    for (const Json* seen : {&a4, &b3})
        EXPECT_NE(seen->value("offlineError", std::string()).find("The server cannot be reached"),
                  std::string::npos)
            << seen->dump();
    EXPECT_EQ(library.state(id).at("place").at("at"), newer) << "nothing reached the server";

    // Back online: A sends first, then B, then A again; both end with both edits, the later one
    // in the book and the other as its copy, and with the place read last.
    server.come_online();
    const Json a5 = run_window(a, Json{{"step", "online"}}, online);
    EXPECT_STEP(a5);
    EXPECT_EQ(a5.at("error"), "") << a5.dump();
    const Json b4 =
        run_window(b, Json{{"step", "online"}, {"open", "^The River Book, on B by"}}, online);
    EXPECT_STEP(b4);
    EXPECT_EQ(b4.at("error"), "") << b4.dump();
    const Json a6 = run_window(
        a, Json{{"step", "online"}, {"open", "^The River Book, on B by"}, {"signOut", true}},
        online);
    EXPECT_STEP(a6);
    EXPECT_EQ(a6.at("error"), "") << a6.dump();
    // The copy says which computer made the edit it keeps, and when.
    const std::string copy_start =
        "The River Book, on B (" +
        (computer_name().empty() ? std::string("other copy") : "edited on " + computer_name()) +
        ", ";
    ASSERT_EQ(b4.at("titles").size(), 2U) << b4.dump();
    EXPECT_EQ(b4.at("titles")[0], "The River Book, on B");
    const std::string copy = b4.at("titles")[1].get<std::string>();
    EXPECT_TRUE(copy.starts_with(copy_start) && copy.ends_with(")")) << copy;
    EXPECT_EQ(a6.at("titles"), b4.at("titles")) << a6.dump();
    // The copy holds the other computer's edit.
    const std::vector<std::pair<std::string, std::string>> both{
        {"The River Book, on B", "Edited on B."}, {copy, "Edited on A."}};
    EXPECT_EQ(kept_books(b4), both) << b4.dump();
    EXPECT_EQ(kept_books(a6), both) << a6.dump();
    // The place read last stays, counted in the text of the edit that won (so its offset is
    // not the one B had in its own text).
    EXPECT_EQ(library.state(id).at("place").at("at"), a6.at("place"));
    // Both computers count that place over the same text: A, which got B's edit from the
    // server, opens the book on the very character B left it at.
    EXPECT_EQ(a6.at("place"), b4.at("place"));
    // Each of the two books is kept at the same place on both computers: neither the edit's
    // arrival nor the copy made of the other edit moves a place off its characters.
    const auto places = [](const Json& seen) {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& book : seen.at("stored"))
            out.emplace_back(book.value("title", ""), book.at("place"));
        return out;
    };
    EXPECT_EQ(places(a6), places(b4)) << a6.dump() << b4.dump();
    EXPECT_EQ(library.index().at("books").size(), 2U);

    // Signing out on A forgets the account there: no file, no password in the keyring.
    EXPECT_TRUE(a6.value("formAfterSignOut", false));
    EXPECT_FALSE(fs::exists(a.data.path() / ACCOUNT_FILE_NAME));
    EXPECT_EQ(secret_service_keyring()->lookup(server.url("/dav/"), DAV_USER), std::nullopt);
}

// What the Library dialog says after a full disk and a changed password, and the question it
// asks before signing out; PARCHWAY_SYNC_SHOTS keeps each state as a screenshot.
TEST_P(SyncWindow, TheDialogSaysWhatWentWrongAndAsksBeforeSigningOut) {
    if (const auto missing = missing_parts(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    const auto dav = GetParam().start();
    MisbehavingDav server(dav->port());
    const ServerLibrary library{dav->dav_root() / "Parchway"};
    Computer computer("d");
    Stage stage{&server, direct()};
    const Json seen = run_window(computer, sign_in_step("dialog_states", server), stage);
    EXPECT_STEP(seen);
    EXPECT_EQ(seen.at("first").at("error"), "");
    const std::string id = library.only_id();
    ASSERT_FALSE(id.empty());

    EXPECT_EQ(seen.at("full").at("error"),
              "The server could not store the place and bookmarks of “The River Book”; it may be "
              "full. Free some space there and sync again. Nothing was lost here.");
    // The failure is shown with its time, and the last sync that worked with its own.
    EXPECT_EQ(seen.at("fullLine"), "Sync failed just now · last synced just now");
    EXPECT_EQ(seen.at("refused").at("error"),
              "The server did not accept the user name or password. Sign in again.");
    EXPECT_TRUE(seen.at("passwordField").get<bool>());
    // The password given again is enough, and what was agreed before is kept.
    EXPECT_EQ(seen.at("again").at("error"), "") << seen.at("again").dump();
    EXPECT_TRUE(seen.at("memoKept").get<bool>());
    // The state the full disk cut short is whole again, with the place moved meanwhile.
    EXPECT_EQ(library.state(id).at("place").at("at"), seen.at("moved"));
    ASSERT_EQ(seen.at("here").size(), 1U);
    EXPECT_EQ(seen.at("here")[0].at("place"), seen.at("moved"));

    EXPECT_EQ(seen.at("question"), "Sign out of " + server.url("/dav/") +
                                       "? This computer stops syncing and forgets the password. "
                                       "Your books stay here and on the server.");
    EXPECT_EQ(seen.at("focused"), "sync-sign-out-confirm");
    EXPECT_TRUE(seen.at("stillSignedIn").get<bool>());

    // A damaged index is offered for repair, and the repair brings it back whole.
    EXPECT_EQ(seen.at("damaged").at("error").get<std::string>().rfind(
                  "The list of books on the server (library.json) is damaged", 0),
              0U)
        << seen.at("damaged").dump();
    EXPECT_TRUE(seen.at("repairOffered").get<bool>());
    EXPECT_EQ(seen.at("repaired").at("error"), "") << seen.at("repaired").dump();
    EXPECT_EQ(library.only_id(), id);
    EXPECT_EQ(library.index().at("books")[0].at("title"), "The River Book");
    EXPECT_TRUE(fs::exists(computer.data.path() / ACCOUNT_FILE_NAME));
}

// Each way a server can misbehave ends the sync with its own message in the Library dialog,
// and this computer's library, and what it last agreed with the server, stay as they were; once
// the server behaves again the place held back all along arrives.
TEST_P(SyncWindow, AMisbehavingServerEndsInAClearMessageAndLosesNothing) {
    if (const auto missing = missing_parts(GetParam()); !missing.empty()) GTEST_SKIP() << missing;
    const auto dav = GetParam().start();
    MisbehavingDav server(dav->port());
    const ServerLibrary library{dav->dav_root() / "Parchway"};
    Computer computer("c");
    Stage stage{&server, direct()};
    // A server that never answers is given up on after this, not after the program's 30 s.
    stage.dav.wait_limit = 2s;

    struct Case {
        const char* fault;
        const char* message;  // a part of what the dialog says
    };
    const std::vector<Case> cases{
        {"unauthorized", "The server did not accept the user name or password. Sign in again."},
        {"forbidden", "The server refused access to the Parchway folder."},
        {"precondition", "Another computer kept changing the library at the same time."},
        {"full",
         "The server could not store the place and bookmarks of “The River Book”; it may be full."},
        {"silent", "did not answer in time"},
        {"redirect_away", "http://127.0.0.2:"},
        {"cut_body", "The connection broke off before the answer was whole. Your changes are kept"},
        // A full disk that says nothing: the write answered success but half of it was kept.
        {"keeps_less",
         "The server could not store the place and bookmarks of “The River Book”; it may be full."},
    };
    Json faults = Json::array();
    for (const auto& one : cases) faults.push_back(one.fault);
    Json step = sign_in_step("faults", server);
    step["faults"] = faults;
    const Json seen = run_window(computer, step, stage);
    EXPECT_STEP(seen);
    EXPECT_EQ(seen.at("first").at("error"), "");
    const std::string id = library.only_id();
    ASSERT_FALSE(id.empty());

    const Json& here = seen.at("here");
    ASSERT_EQ(here.size(), 1U) << here.dump();
    EXPECT_EQ(here[0].at("place"), seen.at("moved"));
    ASSERT_EQ(seen.at("cases").size(), cases.size()) << seen.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& got = seen.at("cases")[i];
        SCOPED_TRACE(cases[i].fault);
        EXPECT_NE(got.value("error", std::string()).find(cases[i].message), std::string::npos)
            << got.dump();
        EXPECT_EQ(got.value("retry", std::string()), "Retry");
        EXPECT_EQ(got.at("stored"), here);
        EXPECT_TRUE(got.value("memoKept", false));
    }
    EXPECT_EQ(seen.at("last").at("error"), "") << seen.at("last").dump();
    EXPECT_EQ(seen.at("retried"), here);
    EXPECT_EQ(library.state(id).at("place").at("at"), seen.at("moved"));

    // Refused by the host, before any request was made.
    for (const auto& refused : seen.at("refused")) {
        EXPECT_FALSE(refused.value("error", std::string()).empty()) << refused.dump();
        EXPECT_FALSE(refused.contains("status")) << refused.dump();
    }
    for (const auto& request : server.requests())
        EXPECT_EQ(request.find(" /dav/"), request.find(' ')) << request;
    for (const auto& request : server.requests())
        EXPECT_EQ(request.find("/x"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncWindow, ::testing::ValuesIn(testing::dav_server_kinds()),
                         testing::DavServerName{});

}  // namespace
}  // namespace parchway
