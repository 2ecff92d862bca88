// Reading aloud end to end: the real page in the real window, its `speak` calls going through
// the real bridge and speech client to the local fake of the speech service. The page is built
// with a small driver that imports a short book, presses play and reports every word that
// the voice's marks lit, in order, through a test-only bridge operation.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/bridge_table.hpp"
#include "app/host_gtk.hpp"
#include "speech/api.hpp"
#include "speech/online_client.hpp"
#include "tests/fakes/fake_speech_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parchway::Json;
using parchway::testing::FakeSpeechService;

class TempDir : public parchway::testing::TempDir {
public:
    TempDir() : parchway::testing::TempDir("parchway-read-aloud") {}
};

// What the page reported, and when it said it was done.
class Outcome {
public:
    void report(const Json& value) {
        std::lock_guard lock(mutex_);
        report_ = value;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    bool wait_finished(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return finished_; });
    }
    std::optional<Json> value() {
        std::lock_guard lock(mutex_);
        return report_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Json> report_;
    bool finished_ = false;
};

TEST(ReadAloudInHost, ReadsAParagraphEndToEndAndTheMarksDriveTheHighlight) {
    FakeSpeechService fake;
    parchway::Api api(parchway::make_online_speech_service(fake.endpoints()));
    TempDir storage;
    Outcome outcome;
    parchway::GtkHost* host = nullptr;

    auto table = parchway::bridge_table(api);
    table["report"] = [&outcome](const Json& args) {
        outcome.report(args.at(0));
        return Json{{"ok", true}};
    };
    table["done"] = [&outcome, &host](const Json&) {
        outcome.finish();
        host->close();
        return Json{{"ok", true}};
    };

    parchway::WindowOptions options;
    options.title = "Parchway read-aloud test";
    options.background = "#0e1512";
    options.page = READ_ALOUD_PAGE;
    const auto window = parchway::create_gtk_window(options, std::move(table));
    host = window.get();

    // A page that never reports closes the window instead of hanging the run.
    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    bool loop_ended = false;
    std::thread bound([&] {
        std::unique_lock lock(bound_mutex);
        if (!bound_cv.wait_for(lock, 120s, [&] { return loop_ended; })) host->close();
    });
    parchway::RunOptions run;
    run.storage_dir = storage.path();
    run.on_start = [&window] { window->show(); };
    window->run(run);
    {
        std::lock_guard lock(bound_mutex);
        loop_ended = true;
    }
    bound_cv.notify_all();
    bound.join();

    const auto report = outcome.value();
    ASSERT_TRUE(report.has_value()) << "the page never reported (window closed by the time bound)";
    ASSERT_TRUE(report->value("ok", false)) << report->dump();
    EXPECT_EQ(report->value("banner", std::string("?")), "") << "reading aloud showed a failure";

    // The page received the fake's voice catalogue, English voices first.
    EXPECT_EQ(report->value("voiceError", std::string("?")), "");
    EXPECT_GT(report->value("voiceCount", 0), 50);
    EXPECT_EQ(report->value("firstLocale", std::string()).rfind("en-", 0), 0U)
        << report->value("firstLocale", std::string());

    // A lone surrogate half crossed the real bridge and got speak's failure record.
    const Json lone = report->value("loneSurrogate", Json::object());
    EXPECT_EQ(lone.value("resolved", false), true) << lone.dump();
    EXPECT_NE(lone.value("error", std::string()).find("lone surrogate"), std::string::npos)
        << lone.dump();
    EXPECT_EQ(lone.value("audio", std::string("?")), "") << lone.dump();

    // Every piece of the paragraph (and the chapter heading) was spoken, in order.
    const std::string paragraph = report->at("expected").get<std::string>();
    std::vector<std::string> pieces;
    for (const auto& piece : report->at("pieces")) pieces.push_back(piece.get<std::string>());
    EXPECT_EQ(pieces, (std::vector<std::string>{"CHAPTER I", "The quiet river ran past the mill.",
                                                "The miller watched it go by."}));

    // The words lit are exactly the voice's words, in the order it said them.
    std::vector<std::string> expected;
    for (const auto& piece : pieces) {
        for (const auto& word : FakeSpeechService::words_for(piece)) expected.push_back(word.text);
    }
    std::vector<std::string> lit;
    for (const auto& word : report->at("words")) lit.push_back(word.get<std::string>());
    EXPECT_EQ(lit, expected);
    EXPECT_EQ(report->at("highlighted").get<std::size_t>(), expected.size())
        << "each word was highlighted in the page when its mark came";
    EXPECT_GE(fake.exchanges(), 3);
}

}  // namespace
