// Opens one test page in the real WebKitGTK window with a table of test operations, prints what
// the page reports and what the window did, and ends when the page says it is done (or when the
// time bound runs out).
//
//   host_harness --page FILE --storage DIR [--config JSON] [--bound SECONDS] [--start fail]
//                [--launcher desktop] [--probe on]
//
// The config's "launch" maps a scheme to what the stand-in launcher reports for it ("opened",
// "no_program" or "failed"; "opened" when not given). --launcher desktop hands addresses to the
// desktop's real default programs instead. --probe on puts a script into the bridge's world in
// every frame that calls "canary" straight through the native handler, naming its frame.
//
// Lines on standard output:
//   REPORT {"check":…, "ok":…, "detail":…}   one per check that the page ran
//   EVENT refused|external|committed URI      what the window did with a navigation
//   EVENT call-refused WHERE                  a bridge message refused unread (WHERE: what the
//                                             probe named, or the message's text)
//   SECRET                                    an operation whose name begins with "_" ran
//   TIMEOUT                                   the bound ran out before the page was done
// Exit status 0 when the page said it was done, 3 on time-out, 2 when the host failed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/host_gtk.hpp"
#include "app/host_gtk_glib.hpp"
#include "tests/support/gtk_click.hpp"

namespace {

using namespace parchway;
using namespace std::chrono_literals;

// Everything the operations and the hooks share, under one lock.
class Board {
public:
    void print(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::cout << line << std::endl;
    }
    void event(const std::string& kind, const std::string& uri) {
        std::lock_guard lock(mutex_);
        std::cout << "EVENT " << kind << ' ' << uri << std::endl;
        events_.insert(kind + ' ' + uri);
        changed_.notify_all();
    }
    bool wait_event(const std::string& kind, const std::string& uri) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return events_.count(kind + ' ' + uri) > 0; });
    }
    void slow_started() {
        std::lock_guard lock(mutex_);
        slow_running_ = true;
        changed_.notify_all();
    }
    bool wait_slow_started() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return slow_running_; });
    }
    bool wait_release() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return released_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool slow_running() {
        std::lock_guard lock(mutex_);
        return slow_running_ && !released_;
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return counts_[name];
    }
    void add(const std::string& name) {
        std::lock_guard lock(mutex_);
        ++counts_[name];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> events_;
    std::map<std::string, int> counts_;
    bool slow_running_ = false;
    bool released_ = false;
};

// Names its frame in the call, so that the test knows which documents reached the handler.
const char* const PROBE = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.parchway) return;
  const where = window === window.top ? 'top' : (window.name || 'unnamed frame');
  handlers.parchway.postMessage(JSON.stringify({ id: 1, name: 'canary', args: [where] })).catch(() => {});
})();
)JS";

LaunchResult stand_in_launch(const Json& config, const std::string& uri) {
    const std::string scheme = uri.substr(0, uri.find(':'));
    const Json launch = config.value("launch", Json::object());
    const std::string outcome = launch.value(scheme, std::string("opened"));
    if (outcome == "no_program")
        return {LaunchResult::Status::no_program, "Operation not supported"};
    if (outcome == "failed") return {LaunchResult::Status::failed, "the stand-in browser crashed"};
    return {};
}

bool absent(const Json& args, std::size_t index) {
    return !args.is_array() || index >= args.size() || args[index].is_null();
}

int harness(int argc, char** argv) {
    WindowOptions options;
    options.title = "Parchway host test";
    options.background = "#0e1512";
    RunOptions run_options;
    Json config = Json::object();
    int bound_seconds = 30;
    bool start_fails = false;
    bool desktop_launcher = false;
    bool probe = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--page") options.page = value;
        else if (key == "--storage")
            run_options.storage_dir = value;
        else if (key == "--config")
            config = Json::parse(value);
        else if (key == "--bound")
            bound_seconds = std::stoi(value);
        else if (key == "--start")
            start_fails = value == "fail";
        else if (key == "--launcher")
            desktop_launcher = value == "desktop";
        else if (key == "--probe")
            probe = value == "on";
        else
            throw std::invalid_argument("unknown option " + key);
    }

    Board board;
    const auto main_thread = std::this_thread::get_id();
    GtkHost* host = nullptr;
    std::atomic<bool> done{false};

    BridgeTable table{
        {"echo",
         [](const Json& args) {
             return Json{{"args", args}};
         }},
        {"absent",
         [](const Json& args) {
             Json flags = Json::array();
             for (std::size_t i = 0; i < 4; ++i) flags.push_back(absent(args, i));
             return Json{{"absent", flags}};
         }},
        {"ping",
         [&board](const Json&) {
             return Json{{"ok", true}, {"slow", board.slow_running()}};
         }},
        {"thread",
         [main_thread](const Json&) {
             return Json{{"main", std::this_thread::get_id() == main_thread}};
         }},
        {"slow",
         [&board](const Json&) {
             board.slow_started();
             return Json{{"released", board.wait_release()}};
         }},
        {"slow_started",
         [&board](const Json&) {
             return Json{{"started", board.wait_slow_started()}};
         }},
        {"release",
         [&board](const Json&) {
             board.release();
             return Json{{"ok", true}};
         }},
        {"fail",
         [](const Json&) -> Json { throw std::runtime_error("deliberate failure: Grüße ✓"); }},
        {"canary",
         [&board](const Json&) {
             board.add("canary");
             return Json{{"ok", true}};
         }},
        {"canary_count",
         [&board](const Json&) {
             return Json{{"count", board.count("canary")}};
         }},
        {"_secret",
         [&board](const Json&) {
             board.print("SECRET");
             return Json{{"secret", true}};
         }},
        {"config", [&config](const Json&) { return config; }},
        {"click",
         [](const Json& args) {
             // The click happens on the window loop; the page hears of it before this returns.
             std::promise<std::string> clicked;
             auto answered = clicked.get_future();
             post_to_main([&clicked, x = args.at(0).get<double>(), y = args.at(1).get<double>()] {
                 try {
                     if (!parchway::testing::click_web_view(parchway::testing::web_view_of_window(),
                                                            x, y))
                         throw std::runtime_error("no web view to click");
                     clicked.set_value("");
                 } catch (const std::exception& e) {
                     clicked.set_value(e.what());
                 }
             });
             const std::string error = answered.get();
             if (!error.empty()) throw std::runtime_error(error);
             return Json{{"ok", true}};
         }},
        {"wait_event",
         [&board](const Json& args) {
             return Json{{"seen", board.wait_event(args.at(0).get<std::string>(),
                                                   args.at(1).get<std::string>())}};
         }},
        {"report",
         [&board](const Json& args) {
             board.print("REPORT " + args.at(0).dump());
             return Json{{"ok", true}};
         }},
        {"done",
         [&host, &done](const Json&) {
             done = true;
             host->close();
             return Json{{"ok", true}};
         }},
    };

    GtkHooks hooks;
    if (!desktop_launcher) {
        hooks.open_external = [&board, &config](const std::string& uri) {
            board.event("external", uri);
            return stand_in_launch(config, uri);
        };
    }
    hooks.call_refused = [&board](const std::string& message) {
        std::string where = message;
        try {
            where = Json::parse(message).at("args").at(0).get<std::string>();
        } catch (const std::exception&) {
        }
        board.event("call-refused", where);
    };
    if (probe) hooks.bridge_world_probe = PROBE;
    hooks.refused = [&board](const std::string& uri) { board.event("refused", uri); };
    hooks.committed = [&board](const std::string& uri) { board.event("committed", uri); };

    const auto window = create_gtk_window(options, std::move(table), hooks);
    host = window.get();

    // The bound: a page that never reports done closes the window instead of hanging the test.
    std::mutex bound_mutex;
    std::condition_variable bound_cv;
    bool finished = false;
    std::atomic<bool> timed_out{false};
    std::thread bound([&] {
        std::unique_lock lock(bound_mutex);
        if (!bound_cv.wait_for(lock, std::chrono::seconds(bound_seconds),
                               [&] { return finished; })) {
            timed_out = true;
            host->close();
        }
    });

    run_options.on_start = [&window, start_fails] {
        if (start_fails) throw std::runtime_error("the start-up routine failed on purpose");
        window->show();
    };
    try {
        window->run(run_options);
    } catch (...) {
        {
            std::lock_guard lock(bound_mutex);
            finished = true;
        }
        bound_cv.notify_all();
        bound.join();
        throw;
    }
    {
        std::lock_guard lock(bound_mutex);
        finished = true;
    }
    bound_cv.notify_all();
    bound.join();
    if (timed_out || !done) {
        board.print("TIMEOUT");
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return harness(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "host_harness: " << e.what() << std::endl;
        return 2;
    }
}
