// Nothing lost when the window closes: the real page in the real window turns a page and has the
// window closed at once, well before its own save would run; the program then starts again on
// the same storage, and the book opens where it was left. The page is built with a driver
// (web/test/host/close-restart-driver.js) that reports each run through the bridge.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/host_gtk.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parchway::Json;

// One start of the program: the window until the page's driver has reported and said done.
std::optional<Json> run_once(const fs::path& storage) {
    std::mutex mutex;
    std::optional<Json> report;
    parchway::GtkHost* host = nullptr;
    parchway::BridgeTable table;
    table["report"] = [&](const Json& args) {
        const std::lock_guard lock(mutex);
        report = args.at(0);
        return Json{{"ok", true}};
    };
    table["done"] = [&host](const Json&) {
        host->close();
        return Json{{"ok", true}};
    };
    parchway::WindowOptions options;
    options.title = "Parchway close and restart test";
    options.background = "#0e1512";
    options.page = CLOSE_RESTART_PAGE;
    const auto window = parchway::create_gtk_window(options, std::move(table));
    host = window.get();

    // A page that never reports closes the window instead of hanging the run.
    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    bool loop_ended = false;
    std::thread bound([&] {
        std::unique_lock lock(bound_mutex);
        if (!bound_cv.wait_for(lock, 60s, [&] { return loop_ended; })) host->close();
    });
    parchway::RunOptions run;
    run.storage_dir = storage;
    run.on_start = [&window] { window->show(); };
    window->run(run);
    {
        const std::lock_guard lock(bound_mutex);
        loop_ended = true;
    }
    bound_cv.notify_all();
    bound.join();
    const std::lock_guard lock(mutex);
    return report;
}

TEST(CloseAndRestartInHost, APageTurnedRightBeforeTheWindowClosesIsWhereTheBookOpensNext) {
    parchway::testing::TempDir storage("parchway-close-restart");
    const auto first = run_once(storage.path());
    ASSERT_TRUE(first.has_value()) << "the first run never reported";
    ASSERT_TRUE(first->value("ok", false)) << first->dump();
    ASSERT_EQ(first->value("run", std::string()), "first") << first->dump();
    const std::string turned = first->value("place", std::string());
    ASSERT_NE(turned, first->value("before", std::string())) << first->dump();
    EXPECT_LT(first->value("closingAfterMs", 1000), 200) << "closed right after the turn";

    const auto second = run_once(storage.path());
    ASSERT_TRUE(second.has_value()) << "the second run never reported";
    ASSERT_TRUE(second->value("ok", false)) << second->dump();
    EXPECT_EQ(second->value("run", std::string()), "second") << second->dump();
    EXPECT_EQ(second->value("place", std::string()), turned) << second->dump();
}

}  // namespace
