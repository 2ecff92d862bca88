// Downloads in the real WebKitGTK window: the page offers a file through a link with a download
// attribute, and the host saves it where the user chose, replaces a file only with a yes, and
// saves nothing when the user cancels. The save dialog itself is answered in one case; the
// others answer the "choose a file" step through the host's hook.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

#include "app/host_gtk.hpp"
#include "app/host_gtk_downloads.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parchway;
using namespace std::chrono_literals;

class TempDir : public parchway::testing::TempDir {
public:
    TempDir() : parchway::testing::TempDir("parchway-download") {}
};

// The page offers its files one after the other as soon as it is loaded, the way the editor's
// export does: the next once the window has said the one before has ended.
const char* const PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>download</title></head><body>
<script>
document.addEventListener('parchway-download', (event) => window.parchway.call('heard', event.detail));
(async () => {
  const { names, text } = await window.parchway.call('config');
  for (const name of names) {
    const url = URL.createObjectURL(new Blob([text], { type: 'application/epub+zip' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    await window.parchway.call('ended');
  }
})();
</script></body></html>)";

const std::string CONTENT = "PK book bytes: Grüße ✓";

// Runs `work` on the window loop after `ms` milliseconds, from any thread.
void later(std::function<void()> work, unsigned ms) {
    using Work = std::function<void()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Work>(std::move(work)).release(),
        [](gpointer data) { std::unique_ptr<Work>{static_cast<Work*>(data)}; });
}

struct Outcome {
    bool ended = false;       // every download ended
    std::string destination;  // of the last
    std::string error;
    std::vector<std::string> suggested;
    std::vector<std::string> destinations;  // of each, in turn
    std::vector<Json> heard;                // what the page was told of each end, in turn
};

using Chooser = std::function<std::optional<SaveChoice>(const std::string& suggested)>;

// Runs the window until the downloads of `names` end (bounded), with `choose` standing in for the
// dialog when set. `on_loop` runs on the window loop once it is up.
Outcome run_downloads(const fs::path& scratch, const std::vector<std::string>& names,
                      Chooser choose, std::function<void()> on_loop = {}) {
    const fs::path page = scratch / "page.html";
    parchway::testing::write_file(page, PAGE);
    WindowOptions options;
    options.title = "Parchway download test";
    options.page = page;
    options.background = "#0e1512";
    const Json config{{"names", names}, {"text", CONTENT}};
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome;
    std::size_t waited = 0;
    GtkHost* host = nullptr;
    BridgeTable table{{"config", [config](const Json&) { return config; }},
                      // Answers once one more download has ended (bounded: the run's end).
                      {"ended",
                       [&](const Json&) {
                           std::unique_lock lock(mutex);
                           const std::size_t want = ++waited;
                           changed.wait_for(lock, 30s, [&] {
                               return outcome.destinations.size() >= want || outcome.ended;
                           });
                           return Json{{"ok", true}};
                       }},
                      {"heard", [&](const Json& args) {
                           bool all = false;
                           {
                               std::lock_guard lock(mutex);
                               outcome.heard.push_back(args.empty() ? Json() : args.at(0));
                               all = outcome.ended && outcome.heard.size() == names.size();
                           }
                           changed.notify_all();
                           // The window closes once the page has heard how every download ended.
                           if (all) later([&] { host->close(); }, 0);
                           return Json::object();
                       }}};
    GtkHooks hooks;
    hooks.open_external = [](const std::string&) { return LaunchResult{}; };
    if (choose) {
        hooks.downloads.choose = [&](const std::string& suggested) {
            {
                std::lock_guard lock(mutex);
                outcome.suggested.push_back(suggested);
            }
            return choose(suggested);
        };
    }
    hooks.downloads.finished = [&](const std::string& destination, const std::string& error) {
        bool all = false;
        {
            std::lock_guard lock(mutex);
            outcome.destinations.push_back(destination);
            outcome.destination = destination;
            outcome.error = error;
            outcome.ended = outcome.destinations.size() == names.size();
            all = outcome.ended && outcome.heard.size() == names.size();
        }
        changed.notify_all();
        if (all) host->close();
    };
    const auto window = create_gtk_window(options, std::move(table), hooks);
    host = window.get();
    bool finished_run = false;
    std::thread bound([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] {
                return (outcome.ended && outcome.heard.size() == names.size()) || finished_run;
            }))
            host->close();
    });
    RunOptions run;
    run.private_mode = true;
    run.on_start = [&window, on_loop] {
        window->show();
        if (on_loop) later(on_loop, 0);
    };
    window->run(run);
    {
        std::lock_guard lock(mutex);
        finished_run = true;
    }
    changed.notify_all();
    bound.join();
    return outcome;
}

Outcome run_download(const fs::path& scratch, const std::string& name, Chooser choose,
                     std::function<void()> on_loop = {}) {
    return run_downloads(scratch, {name}, std::move(choose), std::move(on_loop));
}

}  // namespace

TEST(Downloads, SavedToTheChosenFile) {
    TempDir scratch;
    const fs::path target = scratch.path() / "chosen" / "The River Book.epub";
    fs::create_directories(target.parent_path());
    const Outcome outcome =
        run_download(scratch.path(), "The River Book.epub", [&](const std::string&) {
            return std::optional<SaveChoice>(SaveChoice{target, false});
        });
    ASSERT_TRUE(outcome.ended) << "the download never ended";
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.suggested, std::vector<std::string>{"The River Book.epub"});
    EXPECT_EQ(fs::path(outcome.destination), target);
    EXPECT_EQ(parchway::testing::read_file(target), CONTENT);
    const std::vector<Json> told{
        Json{{"path", target.string()}, {"error", ""}, {"cancelled", false}}};
    EXPECT_EQ(outcome.heard, told);
}

TEST(Downloads, AnExistingFileIsReplacedOnlyWithAYes) {
    struct Case {
        bool replace;
        std::string left;
        bool failed;
    };
    for (const Case& c : {Case{false, "old contents", true}, Case{true, CONTENT, false}}) {
        TempDir scratch;
        const fs::path target = scratch.path() / "book.epub";
        parchway::testing::write_file(target, "old contents");
        const Outcome outcome = run_download(scratch.path(), "book.epub", [&](const std::string&) {
            return std::optional<SaveChoice>(SaveChoice{target, c.replace});
        });
        ASSERT_TRUE(outcome.ended) << "replace " << c.replace;
        EXPECT_EQ(!outcome.error.empty(), c.failed) << outcome.error;
        if (c.failed) {
            EXPECT_NE(outcome.error.find("not replaced"), std::string::npos) << outcome.error;
        }
        // The page hears the same: a refusal to replace is told, not taken for a cancel.
        ASSERT_EQ(outcome.heard.size(), 1u) << "replace " << c.replace;
        EXPECT_EQ(outcome.heard[0], (Json{{"path", c.failed ? "" : target.string()},
                                          {"error", outcome.error},
                                          {"cancelled", false}}));
        EXPECT_EQ(parchway::testing::read_file(target), c.left) << "replace " << c.replace;
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()),
                  2)
            << "no partial or renamed copy is left beside it";
    }
}

TEST(Downloads, CancellingSavesNothing) {
    TempDir scratch;
    const Outcome outcome = run_download(scratch.path(), "book.epub", [](const std::string&) {
        return std::optional<SaveChoice>();
    });
    ASSERT_TRUE(outcome.ended);
    EXPECT_NE(outcome.error.find("cancelled"), std::string::npos) << outcome.error;
    ASSERT_EQ(outcome.heard.size(), 1u);
    EXPECT_EQ(outcome.heard[0].value("cancelled", false), true) << outcome.heard[0].dump();
    EXPECT_EQ(outcome.heard[0].value("path", "?"), "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"page.html"});
}

TEST(Downloads, TheSuggestedNameIsOneFileName) {
    struct Case {
        std::string suggested;
        std::string offered;
    };
    const std::vector<Case> cases{
        {"book.epub", "book.epub"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.txt", "evil.txt"},
        {".hidden", "hidden"},
        {"  ..  ", "download"},
        {"", "download"},
        {std::string("bad\x01\nname\x7f.md"), "badname.md"},
        {"Grüße ✓.txt", "Grüße ✓.txt"},
        {std::string(300, 'a'), std::string(200, 'a')},
        // A cut in the middle of a character keeps the character whole or drops it.
        {std::string(199, 'a') + "ü", std::string(199, 'a')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safe_download_name(c.suggested), c.offered) << c.suggested;

    TempDir scratch;
    const Outcome outcome =
        run_download(scratch.path(), "../../outside.epub",
                     [](const std::string&) { return std::optional<SaveChoice>(); });
    EXPECT_EQ(outcome.suggested, std::vector<std::string>{"outside.epub"});
}

// The real save dialog, answered as a user would: for each dialog in turn, its folder and the name
// it offers are noted, then a file name is typed into it (in `folders[i]`, or where it opened
// when that is empty) and Save pressed until it has closed.
namespace {

struct DialogAnswers {
    std::vector<fs::path> folders;  // where to save from each dialog; empty: where it opened
    std::vector<std::string> names;
    std::vector<std::string> opened_in;  // seen
    std::vector<std::string> offered;    // seen
};

std::function<void()> answer_dialogs(DialogAnswers& answers) {
    auto state = std::make_shared<std::pair<GtkWidget*, int>>(nullptr, 0);  // dialog, turns
    auto answer = std::make_shared<std::function<void()>>();
    *answer = [&answers, state, weak = std::weak_ptr(answer)] {
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* item = tops; item != nullptr && dialog == nullptr; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data)))
                dialog = GTK_WIDGET(item->data);
        }
        g_list_free(tops);
        // The chooser tells its folder only once it has started loading it, a moment after it
        // shows; until then it answers nothing and is looked at again on the next turn.
        char* folder = dialog != nullptr && dialog != state->first
                           ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))
                           : nullptr;
        if (folder != nullptr) {
            const std::size_t turn = answers.opened_in.size();
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            answers.opened_in.push_back(folder);
            g_free(folder);
            char* name = gtk_file_chooser_get_current_name(chooser);
            answers.offered.push_back(name != nullptr ? name : "");
            g_free(name);
            if (turn < answers.folders.size() && !answers.folders[turn].empty())
                gtk_file_chooser_set_current_folder(chooser, answers.folders[turn].c_str());
            if (turn < answers.names.size())
                gtk_file_chooser_set_current_name(chooser, answers.names[turn].c_str());
            state->first = dialog;
        } else if (dialog != nullptr && dialog == state->first) {
            GtkWidget* save =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            if (save != nullptr) gtk_button_clicked(GTK_BUTTON(save));
        }
        if (++state->second < 400)
            if (auto again = weak.lock()) later(*again, 100);
    };
    // The closure keeps itself alive through the timeouts it schedules.
    return [answer] { (*answer)(); };
}

}  // namespace

// With no hook the real save dialog asks, and the file goes where the user chose in it.
TEST(Downloads, TheSaveDialogSavesWhereTheUserChose) {
    TempDir scratch;
    const fs::path target = scratch.path() / "from dialog.epub";
    DialogAnswers answers{{scratch.path()}, {target.filename()}, {}, {}};
    const Outcome outcome =
        run_download(scratch.path(), "suggested.epub", {}, answer_dialogs(answers));
    ASSERT_TRUE(outcome.ended) << "the download never ended";
    EXPECT_EQ(answers.offered, std::vector<std::string>{"suggested.epub"});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(parchway::testing::read_file(target), CONTENT);
}

// The dialog opens in the user's documents folder (their home when there is none), never in the
// folder the program was started from, and then where the user last saved.
TEST(Downloads, TheSaveDialogOpensInDocumentsThenWhereTheUserLastSaved) {
    TempDir scratch;
    const fs::path home = scratch.path() / "home";
    const fs::path documents = home / "Papers";
    const fs::path started_in = scratch.path() / "checkout";
    fs::create_directories(home / ".config");
    fs::create_directories(started_in);
    parchway::testing::write_file(home / ".config" / "user-dirs.dirs",
                                  "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // The chooser keeps its own settings; in memory, not in a desktop service this run lacks.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (fs::path(g_get_home_dir()) != home)
        GTEST_SKIP() << "GLib read the home folder before this test (run it on its own)";
    const fs::path before = fs::current_path();
    fs::current_path(started_in);

    struct Case {
        const char* name;
        bool documents_exist;
        fs::path first_opens_in;
    };
    for (const Case& c :
         {Case{"no documents folder", false, home}, Case{"a documents folder", true, documents}}) {
        SCOPED_TRACE(c.name);
        if (c.documents_exist) fs::create_directories(documents);
        const fs::path chosen = scratch.path() / c.name;
        fs::create_directories(chosen);
        DialogAnswers answers{{chosen, {}}, {"first.epub", "second.epub"}, {}, {}};
        const Outcome outcome =
            run_downloads(scratch.path(), {"one.epub", "two.epub"}, {}, answer_dialogs(answers));
        ASSERT_TRUE(outcome.ended)
            << "the downloads never ended: " << answers.opened_in.size() << " dialogs seen";
        ASSERT_EQ(answers.opened_in.size(), 2u);
        EXPECT_EQ(answers.opened_in[0], c.first_opens_in.string());
        EXPECT_EQ(answers.opened_in[1], chosen.string()) << "where the user last saved";
        EXPECT_EQ(parchway::testing::read_file(chosen / "first.epub"), CONTENT);
        EXPECT_EQ(parchway::testing::read_file(chosen / "second.epub"), CONTENT);
    }
    fs::current_path(before);
}
