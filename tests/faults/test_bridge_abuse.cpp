// The bridge as a hostile or buggy page may use it: calls go the way the window sends them
// (through the bridge endpoint: call text read, operation found, run on a worker, reply on the
// window's loop) to a bridge object that speaks through the real client to the local fake.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/boot.hpp"
#include "app/bridge_endpoint.hpp"
#include "app/bridge_table.hpp"
#include "memory.hpp"
#include "speech/api.hpp"
#include "speech/online_client.hpp"
#include "tests/fakes/fake_speech_service.hpp"

namespace parchway {
namespace {

using testing::FakeSpeechService;
using namespace std::chrono_literals;

// What the page's promise gets: resolved with the result text, or rejected with a reason.
struct Outcome {
    bool resolved = false;
    std::string text;
};

// The window loop, played by a thread of the test's: work posted to it runs there in order.
class WindowLoop {
public:
    WindowLoop() : thread_([this] { serve(); }) {}
    ~WindowLoop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_all();
    }
    // Runs `work` on the loop and waits for it.
    void run(const std::function<void()>& work) {
        std::promise<void> ran;
        post([&] {
            work();
            ran.set_value();
        });
        ran.get_future().wait();
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// The window's road for one call, without the window: the program's table behind the bridge
// endpoint, as the page's relay hands it calls, on a loop of the test's.
class PageSide {
public:
    explicit PageSide(Api& api)
        : endpoint_(bridge_table(api), AppOrigin{"parchway", "app"},
                    [this](std::function<void()> work) { loop_.post(std::move(work)); }) {}

    // False when the endpoint refused the call as one too many (the page is told to try again).
    // `done` gets the outcome on the loop's thread.
    template <class Done>
    bool call(const std::string& text, Done done) {
        const auto flooded = std::make_shared<bool>(false);
        loop_.run([&] {
            endpoint_.receive(
                "1:" + text, BridgeSender{true, "parchway://app/"},
                [flooded, done](BridgeReply reply) mutable {
                    if (!reply.ok && reply.text.starts_with("1etoo many calls at once")) {
                        *flooded = true;  // said at once, within receive
                        return;
                    }
                    done(Outcome{reply.ok, reply.text.substr(2)});
                });
        });
        return !*flooded;
    }

    Outcome call_and_wait(const std::string& text) {
        Outcome result;
        std::mutex m;
        std::condition_variable cv;
        bool ready = false;
        const bool started = call(text, [&](Outcome o) {
            std::lock_guard lock(m);
            result = std::move(o);
            ready = true;
            cv.notify_all();
        });
        EXPECT_TRUE(started);
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return ready; })) << "no answer within 60 s";
        return result;
    }

    // Every call ended and its reply handed over.
    void wait_all() {
        endpoint_.wait_all();
        loop_.run([] {});
    }

private:
    WindowLoop loop_;
    BridgeEndpoint endpoint_;
};

std::string call_text(const std::string& name, const Json& args) {
    return Json{{"id", 1}, {"name", name}, {"args", args}}.dump();
}

Bounds abuse_bounds() {
    Bounds b;
    b.connect = 5s;
    b.wait = 5s;
    b.exchange = 30s;
    return b;
}

TEST(BridgeAbuse, EveryArgumentOfEveryWrongTypeIsRejectedClearlyOrAnswered) {
    FakeSpeechService fake(/*tls=*/false);
    Api api(make_online_speech_service(fake.endpoints(), abuse_bounds()));
    PageSide page(api);
    const std::vector<Json> values = {nullptr,
                                      true,
                                      false,
                                      0,
                                      -1,
                                      1.5,
                                      1e308,
                                      -1e308,
                                      "",
                                      " ",
                                      "Hi there",
                                      "Infinity",
                                      "nan",
                                      Json::array(),
                                      Json::array({1, "x"}),
                                      Json::object(),
                                      Json{{"text", "Hi"}}};
    for (const char* name : {"ping", "list_voices", "speak"}) {
        for (std::size_t position = 0; position < 3; ++position) {
            for (const auto& value : values) {
                Json args = Json::array({"Hello", "en-US-AvaNeural", 1});
                args[position] = value;
                SCOPED_TRACE(std::string(name) + " argument " + std::to_string(position) + " = " +
                             value.dump());
                const Outcome o = page.call_and_wait(call_text(name, args));
                if (!o.resolved) {
                    // A rejection names what was wrong.
                    EXPECT_FALSE(o.text.empty());
                    EXPECT_EQ(std::string(name), "speak");
                    EXPECT_LT(position, 2u) << "the rate takes any value: " << o.text;
                    EXPECT_NE(o.text.find(position == 0 ? "text" : "voice"), std::string::npos)
                        << o.text;
                    continue;
                }
                const Json result = Json::parse(o.text);
                ASSERT_TRUE(result.is_object());
                if (result.contains("error")) {
                    EXPECT_EQ(result.begin().key(), "error");
                    EXPECT_FALSE(result["error"].get<std::string>().empty());
                }
                if (std::string(name) == "speak") {
                    EXPECT_TRUE(result["audio"].is_string());
                    EXPECT_TRUE(result["marks"].is_array());
                }
            }
        }
    }
    // Calls that are not of the page's shape, each refused with its reason.
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"", "not valid JSON"},
        {"[]", "names no operation"},
        {R"({"name":7})", "names no operation"},
        {R"({"name":"speak","args":"Hello"})", "not a list"},
        {R"({"name":"speak","args":{"0":"Hello"}})", "not a list"},
        {R"({"name":"_synth","args":["a","b","+0%"]})", "no such operation"},
        {R"({"name":"list_voices\u0000","args":[]})", "no such operation"},
        {R"({"name":"speak","args":)" + std::string(100, '[') + std::string(100, ']') + "}",
         "nests deeper"},
    };
    for (const auto& [text, reason] : shapes) {
        const Outcome o = page.call_and_wait(text);
        EXPECT_FALSE(o.resolved) << text;
        EXPECT_NE(o.text.find(reason), std::string::npos) << text << " -> " << o.text;
    }
    page.wait_all();
}

// A sentence cut inside a surrogate pair reaches the bridge as JSON.stringify writes it, with a
// lone "\ud800" escape: the call is answered with the failure record, not rejected, and the rest
// of the chapter is still read. A whole pair is spoken as usual.
TEST(BridgeAbuse, ALoneSurrogateInASentenceGetsTheFailureRecordNotARejection) {
    FakeSpeechService fake(/*tls=*/false);
    Api api(make_online_speech_service(fake.endpoints(), abuse_bounds()));
    PageSide page(api);
    for (const char* text : {R"("Broken \ud83d here")", R"("\udc00")", R"("tail \ud800")"}) {
        SCOPED_TRACE(text);
        const Outcome o =
            page.call_and_wait(R"({"id":4,"name":"speak","args":[)" + std::string(text) + "]}");
        ASSERT_TRUE(o.resolved) << o.text;
        const Json result = Json::parse(o.text);
        ASSERT_TRUE(result.contains("error")) << o.text;
        EXPECT_EQ(result.begin().key(), "error");
        EXPECT_NE(result["error"].get<std::string>().find("lone surrogate"), std::string::npos)
            << result["error"];
        EXPECT_EQ(result["audio"], "");
        EXPECT_EQ(result["marks"], Json::array());
    }
    EXPECT_EQ(fake.handshakes(), 0);
    const Outcome whole =
        page.call_and_wait(R"({"id":5,"name":"speak","args":["Smile \ud83d\ude00 now"]})");
    ASSERT_TRUE(whole.resolved) << whole.text;
    EXPECT_FALSE(Json::parse(whole.text).contains("error")) << whole.text;
    EXPECT_EQ(fake.exchanges(), 1);
    page.wait_all();
}

TEST(BridgeAbuse, ATenMegabyteSentenceIsRefusedAtTheBridgeAndFailsWithinTheCapsBehindIt) {
    FakeSpeechService fake(/*tls=*/false);
    Api api(make_online_speech_service(fake.endpoints(), abuse_bounds()));
    PageSide page(api);
    std::string sentence;
    while (sentence.size() < (10u << 20)) sentence += "word ";
    const std::size_t peak_before = testing::peak_resident_bytes();

    // Through the window's road the call text is larger than a call may be.
    const Outcome o = page.call_and_wait(call_text("speak", Json::array({sentence, nullptr, 1})));
    EXPECT_FALSE(o.resolved);
    EXPECT_NE(o.text.find("too large"), std::string::npos) << o.text;
    EXPECT_EQ(fake.handshakes(), 0);

    // Handed to the bridge object directly it is split and spoken until a cap stops it.
    const auto start = std::chrono::steady_clock::now();
    const Json result = api.speak(sentence, nullptr, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
    ASSERT_TRUE(result.contains("error"));
    EXPECT_NE(result["error"].get<std::string>().find("more than"), std::string::npos)
        << result["error"];
    EXPECT_EQ(result["audio"], "");
    EXPECT_EQ(result["marks"], Json::array());
    const std::size_t peak_after = testing::peak_resident_bytes();
    if (peak_before > 0) {
        EXPECT_LT(peak_after - peak_before, std::size_t{768} << 20);
    }
}

TEST(BridgeAbuse, AThousandOverlappingSpeakCallsAllGetTheirOwnAnswer) {
    FakeSpeechService fake(/*tls=*/false);
    Api api(make_online_speech_service(fake.endpoints(), abuse_bounds()));
    PageSide page(api);
    constexpr int calls = 1000;
    std::vector<Outcome> outcomes(calls);
    std::atomic<int> answered{0};
    std::atomic<int> refusals{0};
    for (int i = 0; i < calls; ++i) {
        const std::string text = "Sentence number " + std::to_string(i);
        const std::string call =
            call_text("speak", Json::array({text, nullptr, 1 + (i % 5) * 0.25}));
        // A flooded bridge refuses; the page tries again a moment later.
        while (!page.call(call, [&outcomes, &answered, i](Outcome o) {
            outcomes[static_cast<std::size_t>(i)] = std::move(o);
            ++answered;
        })) {
            ++refusals;
            std::this_thread::sleep_for(1ms);
        }
    }
    page.wait_all();
    ASSERT_EQ(answered, calls);
    for (int i = 0; i < calls; ++i) {
        const Outcome& o = outcomes[static_cast<std::size_t>(i)];
        ASSERT_TRUE(o.resolved) << i << ": " << o.text;
        const Json result = Json::parse(o.text);
        ASSERT_FALSE(result.contains("error")) << i << ": " << result["error"];
        // Each answer is its own sentence's: three words, the last one its number.
        ASSERT_EQ(result["marks"].size(), 3u) << i;
        EXPECT_EQ(result["marks"][2]["w"], std::to_string(i));
        EXPECT_EQ(result["audio"].get<std::string>().size(),
                  (3 * FakeSpeechService::FRAMES_PER_WORD * 144 + 2) / 3 * 4);
    }
    EXPECT_EQ(fake.exchanges(), calls);
}

TEST(BridgeAbuse, StartUpRoutineVoiceListAndSpeechOverlap) {
    // As in the program: the start-up routine on its own thread while the page's first calls
    // (voice list twice, speech, ping) run on the runner.
    FakeSpeechService fake(/*tls=*/false);
    fake.set_voice_list_delay(300ms);
    Api api(make_online_speech_service(fake.endpoints(), abuse_bounds()));
    PageSide page(api);
    std::atomic<int> shown{0};
    std::atomic<int> darkened{0};
    BootSteps steps;
    steps.darken = [&](double, bool, bool) { return ++darkened, true; };
    steps.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
    std::thread starter([&] { boot([&] { ++shown; }, steps); });

    std::mutex m;
    std::vector<Outcome> outcomes;
    const auto keep = [&](Outcome o) {
        std::lock_guard lock(m);
        outcomes.push_back(std::move(o));
    };
    for (const auto& text :
         {call_text("list_voices", Json::array()), call_text("list_voices", Json::array()),
          call_text("speak", Json::array({"Good morning", nullptr, 1})),
          call_text("ping", Json::array())})
        ASSERT_TRUE(page.call(text, keep));
    starter.join();
    page.wait_all();
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const auto& o : outcomes) {
        ASSERT_TRUE(o.resolved) << o.text;
        EXPECT_EQ(o.text.find("\"error\""), std::string::npos) << o.text;
    }
    EXPECT_EQ(fake.voice_list_requests(), 1);
}

}  // namespace
}  // namespace parchway
