// The main reader flows in the real window, where the product runs: the page is built with a
// driver that imports books through the window's file chooser, opens one, turns pages by key
// and by a click in the margin, changes the font size, closes and reopens the book, reloads,
// removes a book and undoes it. The driver hands its fixture files over to be written here (the
// chooser gives the page real files from disk), asks for real mouse clicks where WebKit wants a
// user's gesture, and reports what each stage saw.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/host_gtk.hpp"
#include "app/host_gtk_glib.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/gtk_click.hpp"
#include "tests/support/gtk_key.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parchway::Json;

constexpr const char* TITLE = "Parchway reader flows test";
constexpr std::size_t MAX_FIXTURE_BYTES = 1u << 20;

class TempDir : public parchway::testing::TempDir {
public:
    explicit TempDir(const std::string& prefix) : parchway::testing::TempDir(prefix) {}
};

// What the page reported stage by stage, and the files offered to its chooser.
class FlowRun {
public:
    explicit FlowRun(fs::path fixtures) : fixtures_(std::move(fixtures)) {}

    int next_stage() {
        std::lock_guard lock(mutex_);
        return stage_++;
    }
    void report(const Json& value) {
        std::lock_guard lock(mutex_);
        reports_.push_back(value);
    }
    std::vector<Json> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    Json write_fixture(const Json& args) {
        const auto name = args.value("name", std::string());
        if (name.empty() || name.find('/') != std::string::npos || !args.contains("bytes") ||
            !args.at("bytes").is_array() || args.at("bytes").size() > MAX_FIXTURE_BYTES)
            return Json{{"ok", false}, {"error", "a fixture needs a plain name and its bytes"}};
        std::string bytes;
        for (const auto& byte : args.at("bytes")) {
            const auto value = byte.get<int>();
            if (value < 0 || value > 255) return Json{{"ok", false}, {"error", "not a byte"}};
            bytes.push_back(static_cast<char>(value));
        }
        const auto path = fixtures_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return Json{{"ok", false}, {"error", "cannot write " + path.string()}};
        std::lock_guard lock(mutex_);
        files_.push_back(path.string());
        return Json{{"ok", true}};
    }
    // Runs on the window loop whenever the page opens its file chooser.
    std::vector<std::string> choose() {
        std::lock_guard lock(mutex_);
        ++chooser_runs_;
        return files_;
    }
    int chooser_runs() {
        std::lock_guard lock(mutex_);
        return chooser_runs_;
    }
    // Every address the window was asked to hand to a browser or a mail program; none is.
    void opened(const std::string& uri) {
        std::lock_guard lock(mutex_);
        opened_.push_back(uri);
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The files written so far, and a folder beside them, as a file manager would drag them.
    std::vector<std::string> dragged() {
        const fs::path folder = fixtures_ / "Scans";
        fs::create_directories(folder);
        std::lock_guard lock(mutex_);
        std::vector<std::string> files = files_;
        files.push_back(folder.string());
        return files;
    }

private:
    std::mutex mutex_;
    fs::path fixtures_;
    int stage_ = 0;
    std::vector<Json> reports_;
    std::vector<std::string> files_;
    std::vector<std::string> opened_;
    int chooser_runs_ = 0;
};

// Where the file manager's window stands on the screen (over a corner of the test's window, which
// opens at the top left) and where the files are let go, in screen pixels.
constexpr int SOURCE_X = 1000, SOURCE_Y = 760, DROP_X = 400, DROP_Y = 300;

// Drags `files` from a window of another program onto the test's window: the pointer goes down
// on the source, moves across in steps with the button held and lets go, all through the
// display server (xdotool), as a person's hand would. Runs off the window loop, which goes on
// meanwhile.
Json drag_onto_window(const std::vector<std::string>& files) {
    using parchway::testing::Child;
    using parchway::testing::Command;
    std::vector<std::string> args{std::to_string(SOURCE_X), std::to_string(SOURCE_Y)};
    args.insert(args.end(), files.begin(), files.end());
    Child source(Command{DRAG_SOURCE, args, {}, {}, 60s});
    const auto said = [&source](const std::string& word, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (source.out().find(word) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || source.wait_for(0ms)) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    if (!said("ready", 10s))
        return Json{{"ok", false}, {"error", "the drag source never showed: " + source.err()}};
    std::vector<std::string> moves{"mousemove",
                                   std::to_string(SOURCE_X + 60),
                                   std::to_string(SOURCE_Y + 60),
                                   "sleep",
                                   "0.3",
                                   "mousedown",
                                   "1"};
    for (int step = 1; step <= 8; ++step) {
        const int x = SOURCE_X + 60 + (DROP_X - SOURCE_X - 60) * step / 8;
        const int y = SOURCE_Y + 60 + (DROP_Y - SOURCE_Y - 60) * step / 8;
        moves.insert(moves.end(),
                     {"sleep", "0.15", "mousemove", std::to_string(x), std::to_string(y)});
    }
    moves.insert(moves.end(), {"sleep", "0.5", "mouseup", "1"});
    const auto hand = parchway::testing::run(Command{"xdotool", moves, {}, {}, 30s});
    if (hand.exit_status != 0)
        return Json{{"ok", false}, {"error", "xdotool: " + parchway::testing::describe(hand)}};
    const bool ended = said("ended", 10s);
    return Json{{"ok", ended}, {"source", source.out()}};
}

std::vector<Json> run_flows(FlowRun& run, const fs::path& storage,
                            const char* page = READER_FLOWS_PAGE) {
    parchway::GtkHost* host = nullptr;
    parchway::BridgeTable table;
    table["stage"] = [&run](const Json&) { return Json{{"stage", run.next_stage()}}; };
    table["report"] = [&run](const Json& args) {
        run.report(args.at(0));
        return Json{{"ok", true}};
    };
    table["fixture"] = [&run](const Json& args) { return run.write_fixture(args.at(0)); };
    table["click"] = [](const Json& args) {
        const auto& at = args.at(0);
        const double x = at.value("x", -1.0);
        const double y = at.value("y", -1.0);
        if (x < 0 || y < 0) return Json{{"ok", false}, {"error", "no point given"}};
        // Calls run off the window loop; the click is made on it, and answered once made.
        std::mutex mutex;
        std::condition_variable made;
        bool done = false;
        bool clicked = false;
        parchway::post_to_main([&] {
            const bool ok = parchway::testing::click_web_view(
                parchway::testing::web_view_of_window(TITLE), x, y);
            std::lock_guard lock(mutex);
            clicked = ok;
            done = true;
            made.notify_all();
        });
        std::unique_lock lock(mutex);
        if (!made.wait_for(lock, 10s, [&] { return done; }))
            return Json{{"ok", false}, {"error", "the window loop did not take the click"}};
        return Json{{"ok", clicked}};
    };
    table["key"] = [](const Json& args) {
        const auto name = args.at(0).value("name", std::string());
        if (name.empty()) return Json{{"ok", false}, {"error", "no key given"}};
        std::mutex mutex;
        std::condition_variable made;
        bool done = false;
        bool pressed = false;
        parchway::post_to_main([&] {
            const bool ok = parchway::testing::press_key_on_web_view(
                parchway::testing::web_view_of_window(TITLE), name);
            std::lock_guard lock(mutex);
            pressed = ok;
            done = true;
            made.notify_all();
        });
        std::unique_lock lock(mutex);
        if (!made.wait_for(lock, 10s, [&] { return done; }))
            return Json{{"ok", false}, {"error", "the window loop did not take the key"}};
        return Json{{"ok", pressed}};
    };
    table["opened"] = [&run](const Json&) { return Json{{"links", run.opened()}}; };
    // For looking at the window by hand: PARCHWAY_READER_SHOTS names a folder for screenshots.
    table["shot"] = [](const Json& args) {
        const char* folder = std::getenv("PARCHWAY_READER_SHOTS");
        if (folder == nullptr || *folder == '\0') return Json{{"ok", true}};
        const std::string file = (fs::path(folder) / (args.at(0).get<std::string>() + ".png"));
        // The engine paints on its own time: what the page just changed may not be on screen yet.
        std::this_thread::sleep_for(1s);
        const std::string command = "import -window root '" + file + "'";
        return Json{{"ok", std::system(command.c_str()) == 0}};
    };
    table["drag"] = [&run](const Json&) { return drag_onto_window(run.dragged()); };
    table["done"] = [&host](const Json&) {
        host->close();
        return Json{{"ok", true}};
    };

    parchway::GtkHooks hooks;
    hooks.choose_files = [&run] { return run.choose(); };
    hooks.open_external = [&run](const std::string& uri) {
        run.opened(uri);
        return parchway::LaunchResult{};
    };
    parchway::WindowOptions options;
    options.title = TITLE;
    options.background = "#0e1512";
    options.width = 1180;
    options.height = 920;
    options.page = page;
    const auto window = parchway::create_gtk_window(options, std::move(table), std::move(hooks));
    host = window.get();

    // A page that never finishes closes the window instead of hanging the run.
    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    bool loop_ended = false;
    std::thread bound([&] {
        std::unique_lock lock(bound_mutex);
        if (!bound_cv.wait_for(lock, 150s, [&] { return loop_ended; })) host->close();
    });
    parchway::RunOptions run_options;
    run_options.storage_dir = storage;
    run_options.on_start = [&window] { window->show(); };
    window->run(run_options);
    {
        std::lock_guard lock(bound_mutex);
        loop_ended = true;
    }
    bound_cv.notify_all();
    bound.join();
    return run.reports();
}

std::string words_of(const Json& first) {
    return first.is_object() ? first.value("words", std::string()) : std::string();
}

TEST(ReaderFlowsInHost, ImportReadResizeTextReopenRemoveAndUndo) {
    TempDir storage("parchway-reader-flows");
    TempDir fixtures("parchway-reader-files");
    FlowRun run(fixtures.path());
    const auto reports = run_flows(run, storage.path());

    ASSERT_FALSE(reports.empty()) << "the page never reported (window closed by the time bound)";
    for (const auto& report : reports)
        ASSERT_TRUE(report.value("ok", false))
            << "stage " << report.value("stage", -1) << ": " << report.dump();
    ASSERT_EQ(reports.size(), 3U);
    for (const auto& report : reports)
        EXPECT_EQ(report.at("errors"), Json::array())
            << "the page threw in stage " << report.at("stage");

    // Import through the window's own chooser: one run of it, all three files; the broken one
    // named and nothing added for it.
    const auto& first = reports[0];
    EXPECT_EQ(run.chooser_runs(), 1);
    EXPECT_TRUE(first.value("brokenNamed", false));
    EXPECT_EQ(first.value("shelf", 0), 2);
    EXPECT_EQ(first.at("opened").value("place", std::string()), "c0:0");
    EXPECT_EQ(first.at("opened").value("chapter", std::string()), "Arrival");

    // Three keys and the margin click each turned one page.
    const auto& turned = first.at("turned");
    ASSERT_EQ(turned.size(), 4U);
    for (std::size_t i = 0; i < turned.size(); ++i) {
        const std::string shown = turned[i];
        EXPECT_EQ(shown.rfind("Page " + std::to_string(i + 2) + " of ", 0), 0U) << turned.dump();
    }
    const auto kept = first.value("kept", std::string());
    EXPECT_TRUE(kept.rfind("c0:", 0) == 0 && kept != "c0:0") << kept;
    EXPECT_TRUE(first.value("keptShown", false));

    // A bigger font keeps the place on screen and makes more pages.
    const auto& font = first.at("font");
    EXPECT_EQ(font.value("place", std::string()), kept);
    EXPECT_TRUE(font.value("shown", false));
    EXPECT_EQ(font.value("frameFontSize", std::string()), "28px");
    EXPECT_GT(font.value("pagesAfter", 0), font.value("pagesBefore", 0)) << font.dump();

    // Closed and reopened: the same place, the same first words on the page.
    const auto& reopen = first.at("reopen");
    EXPECT_EQ(reopen.at("after").at("place"), reopen.at("before").at("place"));
    EXPECT_EQ(reopen.at("after").at("first"), reopen.at("before").at("first"));
    EXPECT_FALSE(words_of(reopen.at("after").at("first")).empty()) << reopen.dump();
    EXPECT_TRUE(reopen.value("shown", false));
    EXPECT_NE(first.value("shelfLabel", std::string()).find("% read"), std::string::npos)
        << first.value("shelfLabel", std::string());

    // After a reload the book opens by itself, at the same words, in the size chosen.
    const auto& second = reports[1];
    const auto& restart = second.at("restart");
    EXPECT_EQ(restart.at("place"), reopen.at("before").at("place"));
    EXPECT_EQ(restart.at("first"), reopen.at("before").at("first"));
    EXPECT_TRUE(restart.value("shown", false));
    EXPECT_EQ(restart.value("chapter", std::string()), "Arrival");
    EXPECT_EQ(restart.value("fontSize", 0), 28);

    // Removed and undone: the book is back, whole, at its place.
    EXPECT_EQ(second.value("afterRemove", 0), 1);
    EXPECT_EQ(second.value("afterUndo", 0), 2);
    EXPECT_EQ(second.at("restored").at("place"), reopen.at("before").at("place"));

    // A removal not undone lasts past a reload.
    EXPECT_EQ(reports[2].at("titles"), Json::array({"The River Book"}));

    // The shortcuts on the window's keyboard: the help and its Esc, chapters, text size, the
    // bookmark, search, and Space, which starts reading aloud and turns no page.
    const auto& keys = reports[2].at("keys");
    EXPECT_EQ(keys.at("help").value("title", std::string()), "Keyboard shortcuts") << keys.dump();
    EXPECT_GT(keys.at("help").value("rows", 0), 10) << keys.dump();
    EXPECT_EQ(keys.value("focusAfterHelp", std::string()), "page-frame");
    EXPECT_EQ(keys.value("nextChapter", std::string()), "Departure");
    EXPECT_EQ(keys.value("prevChapter", std::string()), "Arrival");
    EXPECT_EQ(keys.at("sizes"), Json::array({27, 28}));
    EXPECT_EQ(keys.at("bookmark"), Json::array({"false", "true"}));
    EXPECT_TRUE(keys.value("searchFocused", false));
    const auto& space = keys.at("space");
    EXPECT_NE(space.value("speech", std::string("idle")), "idle") << space.dump();
    EXPECT_EQ(space.at("pageAfter"), space.at("pageBefore")) << space.dump();

    // EPUB 3.0's prefixed properties alone take effect, and an Arabic book without a direction
    // or a page progression reads right to left.
    const auto& says = reports[2].at("package");
    const auto& prefixed = says.at("prefixed");
    EXPECT_EQ(prefixed.value("writingMode", std::string()), "vertical-rl") << says.dump();
    EXPECT_EQ(prefixed.value("textTransform", std::string()), "full-width") << says.dump();
    EXPECT_EQ(prefixed.value("emphasisPosition", std::string()), "under left") << says.dump();
    EXPECT_EQ(prefixed.value("progression", std::string()), "rtl") << says.dump();
    EXPECT_EQ(says.at("arabic").value("direction", std::string()), "rtl") << says.dump();
    EXPECT_EQ(says.at("arabic").value("progression", std::string()), "rtl") << says.dump();
}

// Books of every direction in the real window. A long left-to-right chapter is drawn with its
// text at the same left edge on every page, the last one too; an Arabic book turns right to left
// (the left arrow goes on) and shows new words on each page; a Japanese book in vertical lines
// is laid out in pages of lines from right to left, none cut off, its ruby kept, and scrolls
// sideways to its end; a cover fits its page, centred, and a tall figure in a block with margins
// stays on the first page instead of leaving a blank one; a footnote opens in a pop-up over the
// page and a link followed has its way back; no chapter ends on a blank page, and wide blocks and
// pictures under a line of text stay inside their pages.
TEST(ReaderFlowsInHost, BooksOfEveryDirectionAndPicturesFitTheirPages) {
    TempDir storage("parchway-reader-layout");
    TempDir fixtures("parchway-reader-layout-files");
    FlowRun run(fixtures.path());
    const auto reports = run_flows(run, storage.path(), READER_LAYOUT_PAGE);
    ASSERT_EQ(reports.size(), 1U) << "the page never reported (window closed by the time bound)";
    const auto& seen = reports[0];
    ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
    EXPECT_EQ(seen.at("errors"), Json::array());

    const auto& left = seen.at("left");
    ASSERT_GT(left.value("pages", 0), 2) << left.dump();
    const int first_left = left.at("first").at("box").at("left").get<int>();
    for (const auto& edge : left.at("lefts")) {
        ASSERT_TRUE(edge.is_number()) << "a page without text: " << left.dump();
        EXPECT_NEAR(edge.get<int>(), first_left, 2) << left.dump();
    }
    EXPECT_NEAR(left.at("end").at("box").at("left").get<int>(), first_left, 2) << left.dump();
    EXPECT_EQ(left.at("last").value("cut", -1), 0) << left.dump();
    EXPECT_EQ(left.at("afterLast").value("chapter", std::string()), "Two");
    EXPECT_EQ(left.at("backFromTwo").value("chapter", std::string()), "One") << left.dump();
    EXPECT_EQ(left.at("backFromTwo").value("page", std::string()),
              "Page " + std::to_string(left.value("pages", 0)) + " of " +
                  std::to_string(left.value("pages", 0)));

    const auto& arabic = seen.at("arabic");
    const auto& shown = arabic.at("shown");
    ASSERT_GT(arabic.value("pages", 0), 1) << arabic.dump();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(arabic.value("pages", 0)));
    const int first_right = shown[0].at("box").at("right").get<int>();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]
                      .value("page", std::string())
                      .rfind("Page " + std::to_string(i + 1) + " of ", 0),
                  0U)
            << arabic.dump();
        if (i > 0) {
            EXPECT_NE(shown[i].value("words", std::string()),
                      shown[i - 1].value("words", std::string()))
                << arabic.dump();
        }
        EXPECT_NEAR(shown[i].at("box").at("right").get<int>(), first_right, 2) << arabic.dump();
    }
    EXPECT_EQ(arabic.at("next").value("place", std::string()), "c1:0") << arabic.dump();
    EXPECT_EQ(arabic.at("back").value("words", std::string()),
              shown.back().value("words", std::string()))
        << arabic.dump();
    EXPECT_EQ(arabic.value("progression", std::string()), "rtl");
    EXPECT_EQ(arabic.value("sliderDir", std::string()), "rtl");
    EXPECT_TRUE(arabic.value("nextButtonLeft", false));

    const auto& vertical = seen.at("vertical");
    EXPECT_EQ(vertical.value("writingMode", std::string()), "vertical-rl");
    EXPECT_TRUE(vertical.value("ruby", false));
    const auto& columns = vertical.at("shown");
    ASSERT_GT(vertical.value("pages", 0), 1) << vertical.dump();
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(vertical.value("pages", 0)));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].value("cut", -1), 0) << "page " << i + 1 << ": " << vertical.dump();
        if (i > 0) {
            EXPECT_GT(columns[i].value("offset", -1), columns[i - 1].value("offset", -1))
                << vertical.dump();
        }
    }
    // The first line stands at the right, inside the page.
    const auto& first_box = columns[0].at("box");
    EXPECT_LE(first_box.at("right").get<int>(),
              seen.at("vertical").at("scrolled").at("start").value("width", 0));
    EXPECT_GT(first_box.at("right").get<int>(),
              seen.at("vertical").at("scrolled").at("start").value("width", 0) / 2);
    EXPECT_EQ(vertical.at("next").value("place", std::string()), "c1:0") << vertical.dump();
    const auto& scrolled = vertical.at("scrolled");
    const int scrolled_width = scrolled.at("start").value("width", 0);
    EXPECT_LE(scrolled.at("start").at("box").at("right").get<int>(), scrolled_width)
        << scrolled.dump();
    EXPECT_GT(scrolled.at("start").at("box").at("right").get<int>(), scrolled_width / 2)
        << scrolled.dump();
    EXPECT_NE(scrolled.at("start").value("words", std::string()),
              scrolled.at("end").value("words", std::string()))
        << scrolled.dump();

    const auto& plate = seen.at("plate");
    EXPECT_EQ(plate.value("pages", 0), 1);
    const auto& pbox = plate.at("box");
    const int centre_x = (pbox.at("left").get<int>() + pbox.at("right").get<int>()) / 2;
    const int centre_y = (pbox.at("top").get<int>() + pbox.at("bottom").get<int>()) / 2;
    EXPECT_NEAR(centre_x, plate.value("width", 0) / 2, 3) << plate.dump();
    EXPECT_NEAR(centre_y, plate.value("height", 0) / 2, 3) << plate.dump();
    const auto& figure = seen.at("figure");
    EXPECT_EQ(figure.value("page", std::string()).rfind("Page 1 of ", 0), 0U) << figure.dump();
    EXPECT_GE(figure.at("box").at("left").get<int>(), 0) << figure.dump();
    EXPECT_GE(figure.at("box").at("top").get<int>(), 0) << figure.dump();
    EXPECT_LE(figure.at("box").at("bottom").get<int>(), figure.value("height", 0)) << figure.dump();
    EXPECT_LT(figure.at("box").at("right").get<int>(), figure.value("width", 0)) << figure.dump();

    // A footnote opens over the page and the place stays; a link followed has its way back.
    const auto& notes = seen.at("notes");
    EXPECT_FALSE(notes.value("asideShown", true)) << notes.dump();
    EXPECT_NE(notes.value("text", std::string()).find("Footnote one, over the page."),
              std::string::npos)
        << notes.dump();
    EXPECT_EQ(notes.value("place", std::string()), notes.value("start", std::string()))
        << notes.dump();
    EXPECT_GE(notes.at("box").at("left").get<int>(), 0) << notes.dump();
    EXPECT_LE(notes.at("box").at("right").get<int>(), notes.value("width", 0)) << notes.dump();
    EXPECT_GT(notes.at("box").at("bottom").get<int>(), notes.at("box").at("top").get<int>())
        << notes.dump();
    EXPECT_LE(notes.at("box").at("bottom").get<int>(), notes.value("height", 0)) << notes.dump();
    EXPECT_TRUE(notes.value("backShown", false)) << notes.dump();
    EXPECT_EQ(notes.value("back", std::string()), notes.value("start", std::string()))
        << notes.dump();

    // Every page of the vertical chapters, of the wide blocks and of the Hebrew chapters draws
    // something, none of it cut or in the margins; the pictures under a line of text stay on
    // their chapter's first page.
    const auto& fit = seen.at("fit");
    for (const char* book : {"vertical", "wide", "hebrew"}) {
        EXPECT_EQ(fit.at(book).at("faults"), Json::array()) << book << ": " << fit.dump();
    }
    const auto& first_pages = fit.at("wide").at("picturesOnFirstPage");
    ASSERT_EQ(first_pages.size(), 12U) << fit.dump();
    EXPECT_GE(first_pages[0].get<int>(), 1) << "the picture: " << fit.dump();
    EXPECT_GE(first_pages[1].get<int>(), 1) << "the drawing: " << fit.dump();
    EXPECT_GE(fit.at("hebrew").at("picturesOnFirstPage").at(0).get<int>(), 1)
        << "the Hebrew drawing: " << fit.dump();
}

// Hostile books in the real window. See-through links laid over the whole page take no click:
// the margins turn the page, a click on the text under them opens nothing. A book whose
// elements are named after the document's members (dispatchEvent, createElement, body) is shown
// in the editor, where its markup is in the page's own document: the bridge answers, and still
// answers once such elements are in the page (as a cleaner that missed them would leave them),
// since the relay holds its own references; a false password prompt stays in the text box.
TEST(ReaderFlowsInHost, HostileBooksTakeNoClickAndShadowNothing) {
    TempDir storage("parchway-hostile-books");
    TempDir fixtures("parchway-hostile-files");
    FlowRun run(fixtures.path());
    const auto reports = run_flows(run, storage.path(), HOSTILE_BOOKS_PAGE);
    ASSERT_EQ(reports.size(), 1U) << "the page never reported (window closed by the time bound)";
    const auto& seen = reports[0];
    ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
    EXPECT_EQ(seen.at("errors"), Json::array());

    const auto& turned = seen.at("turned");
    ASSERT_EQ(turned.size(), 4U) << seen.dump();
    EXPECT_EQ(turned[0].get<std::string>().rfind("Page 1 of ", 0), 0U) << turned.dump();
    EXPECT_EQ(turned[1].get<std::string>().rfind("Page 2 of ", 0), 0U) << turned.dump();
    EXPECT_EQ(turned[2].get<std::string>().rfind("Page 1 of ", 0), 0U) << turned.dump();
    EXPECT_EQ(turned[3], turned[2]) << turned.dump();
    EXPECT_EQ(seen.at("opened"), Json::array());
    EXPECT_EQ(run.opened(), std::vector<std::string>());

    // The book's names are kept aside in the editor; its prompt does not reach the back button.
    for (const auto& name : seen.at("editorNames"))
        EXPECT_NE(name.get<std::string>(), "dispatchEvent") << seen.dump();
    EXPECT_TRUE(seen.value("answeredInEditor", false));
    EXPECT_TRUE(seen.value("backHit", false));
    EXPECT_TRUE(seen.value("shadowed", false)) << "the page's document was not shadowed";
    EXPECT_TRUE(seen.value("answeredWithNames", false));
    EXPECT_TRUE(seen.value("shelfAfter", false));
}

// Files dragged from a file manager and let go over the window land on the shelf: the overlay
// shows during the drag, each book file becomes a book, and a folder dragged with them is named
// in a notice instead of being skipped in silence.
TEST(ReaderFlowsInHost, FilesDroppedFromAFileManagerLandOnTheShelf) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
    TempDir storage("parchway-drop");
    TempDir fixtures("parchway-drop-files");
    FlowRun run(fixtures.path());
    const auto reports = run_flows(run, storage.path(), DROP_PAGE);
    ASSERT_EQ(reports.size(), 1U) << "the page never reported (window closed by the time bound)";
    const auto& seen = reports[0];
    EXPECT_TRUE(seen.at("drag").value("ok", false)) << seen.dump();
    ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
    EXPECT_EQ(seen.at("errors"), Json::array());
    EXPECT_TRUE(seen.value("overlay", false)) << "no drop overlay during the drag";
    EXPECT_FALSE(seen.value("overlayAfter", true));
    EXPECT_EQ(seen.at("titles"), Json::array({"Harbour Lights", "river-notes"})) << seen.dump();
    ASSERT_EQ(seen.at("toasts").size(), 1U) << seen.dump();
    EXPECT_NE(seen.at("toasts")[0].get<std::string>().find(
                  "Scans could not be added: it is a folder, not a book file"),
              std::string::npos)
        << seen.dump();
    EXPECT_EQ(run.chooser_runs(), 0);
}

}  // namespace
