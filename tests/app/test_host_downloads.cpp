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

// The page offers one file as soon as it is loaded, the way the editor's export does.
const char* const PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>download</title></head><body>
<script>
(async () => {
  const { name, text } = await window.parchway.call('config');
  const url = URL.createObjectURL(new Blob([text], { type: 'application/epub+zip' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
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
    bool ended = false;
    std::string destination;
    std::string error;
    std::vector<std::string> suggested;
};

using Chooser = std::function<std::optional<SaveChoice>(const std::string& suggested)>;

// Runs the window until the download ends (bounded), with `choose` standing in for the dialog
// when set. `on_loop` runs on the window loop once it is up.
Outcome run_download(const fs::path& scratch, const std::string& name, Chooser choose,
                     std::function<void()> on_loop = {}) {
    const fs::path page = scratch / "page.html";
    parchway::testing::write_file(page, PAGE);
    WindowOptions options;
    options.title = "Parchway download test";
    options.page = page;
    options.background = "#0e1512";
    const Json config{{"name", name}, {"text", CONTENT}};
    BridgeTable table{{"config", [config](const Json&) { return config; }}};

    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome;
    GtkHost* host = nullptr;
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
        {
            std::lock_guard lock(mutex);
            outcome.ended = true;
            outcome.destination = destination;
            outcome.error = error;
        }
        changed.notify_all();
        host->close();
    };
    const auto window = create_gtk_window(options, std::move(table), hooks);
    host = window.get();
    bool finished_run = false;
    std::thread bound([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return outcome.ended || finished_run; }))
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

// With no hook the real save dialog asks. It is answered here as a user would: a file name
// typed into it, then Save.
TEST(Downloads, TheSaveDialogSavesWhereTheUserChose) {
    TempDir scratch;
    const fs::path target = scratch.path() / "from dialog.epub";
    std::string shown_name;
    std::function<void()> answer;
    int turns = 0;
    bool named = false;
    // Looks for the dialog every 100 ms: fills in the name once, then presses Save until the
    // dialog has checked the name and closed. Stops when it is gone, or at the bound.
    answer = [&] {
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* item = tops; item != nullptr && dialog == nullptr; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
                gtk_widget_get_visible(GTK_WIDGET(item->data)))
                dialog = GTK_WIDGET(item->data);
        }
        g_list_free(tops);
        if (dialog == nullptr && named) return;
        if (dialog != nullptr && !named) {
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            char* name = gtk_file_chooser_get_current_name(chooser);
            shown_name = name != nullptr ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(chooser, scratch.path().c_str());
            gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
            named = true;
        } else if (dialog != nullptr) {
            GtkWidget* save =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            if (save != nullptr) gtk_button_clicked(GTK_BUTTON(save));
        }
        if (++turns < 250) later(answer, 100);
    };
    const Outcome outcome = run_download(scratch.path(), "suggested.epub", {}, answer);
    ASSERT_TRUE(outcome.ended) << "the download never ended; the dialog offered \"" << shown_name
                               << '"';
    EXPECT_EQ(shown_name, "suggested.epub");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(parchway::testing::read_file(target), CONTENT);
}
