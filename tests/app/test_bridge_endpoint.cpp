// The bridge endpoint as a backend drives it: messages in on the window thread, replies out on
// the window thread, with a fake "post" standing in for the window loop.
#include <gtest/gtest.h>

#include "tests/support/gate.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_endpoint.hpp"

namespace {

using namespace parchway;
using namespace std::chrono_literals;
using parchway::testing::Gate;

// The one origin that the endpoint under test serves. PAGE is a sender it accepts: the top
// document, at an address of that origin.
constexpr AppOrigin ORIGIN{"parchway", "app"};
const BridgeSender PAGE{true, "parchway://app/"};

// The window loop, played by the test's own thread: posted work waits until pump() runs it.
class FakeWindow {
public:
    // The function keeps a pointer to this window, so the window must outlive whatever holds it.
    // It may be called from any thread, hence the lock.
    BridgeEndpoint::Post post() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
            ++posts_;
            changed_.notify_all();
        };
    }
    // Runs posted work on this thread until `done` holds; false when 10 s pass first.
    bool pump(const std::function<bool()>& done) {
        // One deadline for the whole call, not a fresh 10 s for each piece of work.
        const auto bound = std::chrono::steady_clock::now() + 10s;
        // Asked again before each piece, so work still queued when the condition comes true stays
        // there for a later pump.
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_until(lock, bound, [this] { return !queue_.empty(); }))
                    return false;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run without the lock, since the work may post again and would then wait for a mutex
            // its own thread holds.
            work();
        }
        return true;
    }
    int posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int posts_ = 0;
};

// What came back for one message, and on which thread.
struct Answer {
    // A count and not a flag, so that a second reply to the same message shows up.
    int replies = 0;
    BridgeReply reply;
    std::thread::id thread;
};

// The endpoint stands last because its operations and callbacks use the members above it: they are
// made before it and destroyed after it.
struct Fixture {
    FakeWindow window;
    std::atomic<int> secret_ran{0};
    std::vector<std::string> refused;
    Gate hold;
    BridgeEndpoint endpoint{
        BridgeTable{
            {"echo", [](const Json& args) { return args; }},
            {"_secret",
             [this](const Json&) {
                 ++secret_ran;
                 return Json{{"ok", true}};
             }},
            {"fail", [](const Json&) -> Json { throw std::runtime_error("no voice called x"); }},
            {"garbled",
             [](const Json&) {
                 // 0xFF cannot occur in UTF-8, so this result has to be repaired before it can be
                 // sent as JSON text.
                 return Json{{"w", std::string("ok \xff end")}};
             }},
            {"empty", BridgeOperation{}},
            {"hold",
             [this](const Json&) {
                 // Keeps the call running until the test opens the gate, which lets a test fill
                 // the endpoint with unfinished calls.
                 hold.wait();
                 return Json{{"ok", true}};
             }},
        },
        ORIGIN, window.post(), [this](const std::string& message) { refused.push_back(message); }};

    // Each message gets its own Answer. A deque is used because adding at its end leaves
    // references to earlier elements valid, and the reply callbacks hold such references while
    // more messages are sent.
    Answer* send(std::string_view message, const BridgeSender& from, std::deque<Answer>& answers) {
        Answer& answer = answers.emplace_back();
        endpoint.receive(message, from, [&answer](BridgeReply reply) {
            ++answer.replies;
            answer.reply = std::move(reply);
            answer.thread = std::this_thread::get_id();
        });
        return &answer;
    }
};

// A message is the call's number, a colon and the JSON. The reply repeats the number, then has "r"
// for a result or "e" for an error, then the text: call 1 may come back as "1r[]".
std::string call(int id, const std::string& json) { return std::to_string(id) + ":" + json; }

// One message with its sender and the exact outcome expected. Messages refused because of their
// sender, or for lack of an id, are answered with no number in front of the "e".
struct Case {
    const char* what;
    BridgeSender from;
    std::string message;
    bool ok;
    std::string reply;  // the whole reply, or its start when `prefix`
    bool prefix = false;
    bool told_refused = false;  // the backend's hook hears of it: refused before it was read
};

std::vector<Case> cases() {
    std::string deep = R"({"name":"echo","args":)";
    // The arrays alone are 65 deep, one more than the 64 levels allowed, and are closed properly
    // so that depth is the only fault.
    for (int i = 0; i < 65; ++i) deep += '[';
    for (int i = 0; i < 65; ++i) deep += ']';
    deep += '}';
    // The text alone fills MAX_CALL_BYTES, so the JSON around it takes the message over the limit.
    const std::string huge =
        R"({"name":"echo","args":[")" + std::string(MAX_CALL_BYTES, 'x') + "\"]}";
    const std::string ping = R"({"name":"echo","args":[1]})";
    return {
        {"a frame's message",
         {false, "parchway://app/"},
         call(1, ping),
         false,
         "ethe bridge answers only the app's top document",
         false,
         true},
        {"another origin's page",
         {true, "https://books.example/"},
         call(1, ping),
         false,
         "ethe bridge serves only the app's own page",
         false,
         true},
        {"a look-alike origin",
         {true, "parchway://app.evil/"},
         call(1, ping),
         false,
         "ethe bridge serves only the app's own page",
         false,
         true},
        {"no page yet",
         {true, ""},
         call(1, ping),
         false,
         "ethe bridge serves only the app's own page",
         false,
         true},
        {"no id", PAGE, ping, false, "ethe call carries no id"},
        {"an id that is no number", PAGE, "x1:" + ping, false, "ethe call carries no id"},
        {"too big", PAGE, call(2, huge), false, "2ethe call is too large", true},
        {"too deep", PAGE, call(3, deep), false, "3ethe call nests deeper than 64 levels"},
        {"not JSON", PAGE, call(4, "{\"name\":"), false, "4ethe call is not valid JSON"},
        {"a hidden name", PAGE, call(5, R"({"name":"_secret"})"), false,
         "5eno such operation: _secret"},
        {"an unknown name", PAGE, call(6, R"({"name":"nope"})"), false,
         "6eno such operation: nope"},
        {"a name without an operation", PAGE, call(7, R"({"name":"empty"})"), false,
         "7eno such operation: empty"},
        {"an operation that throws", PAGE, call(8, R"({"name":"fail"})"), false,
         "8eno voice called x"},
        {"a result with invalid UTF-8", PAGE, call(9, R"({"name":"garbled"})"), true,
         "9r{\"w\":\"ok \xEF\xBF\xBD end\"}"},
        {"a result", PAGE, call(10, R"({"name":"echo","args":["Grüße",null,{"a":[1]}]})"), true,
         R"(10r["Grüße",null,{"a":[1]}])"},
        {"the page's origin in capitals",
         {true, "PARCHWAY://APP/?book=1"},
         call(11, ping),
         true,
         "11r[1]"},
    };
}

// Each case gets a fresh endpoint, so that refusals and counts of one do not carry over to the
// next.
TEST(BridgeEndpoint, EachMessageGetsOneReplyOnTheWindowThread) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::deque<Answer> answers;
        Answer* answer = f.send(c.message, c.from, answers);
        ASSERT_TRUE(f.window.pump([&] { return answer->replies > 0; })) << "no reply";
        // Lets running operations end before the replies are counted.
        f.endpoint.wait_all();
        EXPECT_EQ(answer->replies, 1);
        EXPECT_EQ(answer->thread, std::this_thread::get_id());
        EXPECT_EQ(answer->reply.ok, c.ok);
        EXPECT_EQ(c.prefix ? answer->reply.text.substr(0, c.reply.size()) : answer->reply.text,
                  c.reply);
        // The hook must hear of messages turned away because of their sender, and of no others; a
        // bad call from the right page gets its error reply alone.
        EXPECT_EQ(f.refused.size(), c.told_refused ? 1u : 0u);
        if (c.told_refused && !f.refused.empty()) {
            // The hook is given the message whole, with its number still in front.
            EXPECT_EQ(f.refused[0], c.message);
        }
        // Checked in every case, though only one asks for the hidden name: nothing else may set it
        // off either.
        EXPECT_EQ(f.secret_ran, 0);
    }
}

TEST(BridgeEndpoint, AResultComesOnALaterTurnOfTheWindowLoopNotInTheCall) {
    Fixture f;
    std::deque<Answer> answers;
    Answer* answer = f.send(call(1, R"({"name":"echo","args":[]})"), PAGE, answers);
    // However fast the operation ends, its reply waits in the fake window's queue until pump()
    // runs it, so none can have come yet.
    EXPECT_EQ(answer->replies, 0);
    ASSERT_TRUE(f.window.pump([&] { return answer->replies > 0; }));
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(answer->reply.text, "1r[]");
}

TEST(BridgeEndpoint, The65thRunningCallIsRefusedAndLaterCallsRunAgain) {
    Fixture f;
    std::deque<Answer> answers;
    std::vector<Answer*> held;
    // Sending does not wait for the operation, or the first of these calls would block the test
    // for good at the closed gate.
    for (int i = 1; i <= 64; ++i)
        held.push_back(f.send(call(i, R"({"name":"hold"})"), PAGE, answers));
    Answer* over = f.send(call(65, R"({"name":"echo"})"), PAGE, answers);
    // No pump() has run, so this refusal was given within receive() itself, unlike a result.
    EXPECT_EQ(over->replies, 1);
    EXPECT_FALSE(over->reply.ok);
    EXPECT_EQ(over->reply.text, "65etoo many calls at once; try again when some have ended");
    f.hold.open();
    ASSERT_TRUE(f.window.pump([&] {
        for (Answer* a : held)
            if (a->replies == 0) return false;
        return true;
    }));
    for (Answer* a : held) EXPECT_TRUE(a->reply.ok) << a->reply.text;
    // The ended calls have given back their places, so a new one runs as usual.
    Answer* again = f.send(call(66, R"({"name":"echo","args":[]})"), PAGE, answers);
    ASSERT_TRUE(f.window.pump([&] { return again->replies > 0; }));
    EXPECT_EQ(again->reply.text, "66r[]");
}

// Replies that finish while the window loop is busy are handed over in one turn, not one each.
TEST(BridgeEndpoint, RepliesThatFinishTogetherAreDeliveredInOnePost) {
    Fixture f;
    std::deque<Answer> answers;
    std::vector<Answer*> sent;
    for (int i = 1; i <= 10; ++i)
        sent.push_back(f.send(call(i, R"({"name":"echo","args":[]})"), PAGE, answers));
    f.endpoint.wait_all();  // all ended; the window thread has not turned yet
    // Ten results are ready but only one piece of work was posted; the later ones joined the
    // delivery already waiting.
    EXPECT_EQ(f.window.posts(), 1);
    // Waiting for the last answer is enough: the single post brings all ten, and the loop below
    // checks that none is missing or doubled.
    ASSERT_TRUE(f.window.pump([&] { return sent.back()->replies > 0; }));
    for (Answer* a : sent) EXPECT_EQ(a->replies, 1);
}

}  // namespace
