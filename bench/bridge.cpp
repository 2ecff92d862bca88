// The bridge in the program's own window host: pages/bridge.html calls ping 10,000 times, makes
// a thousand overlapping calls and has sentences and a megabyte of audio spoken by the loopback
// fake, then prints what it measured as "REPORT {json}" lines.
//
//   bench_bridge --page FILE --storage DIR
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/bridge_table.hpp"
#include "app/host_gtk.hpp"
#include "fake_speech_service.hpp"
#include "round_trips.hpp"
#include "speech/api.hpp"
#include "speech/online_client.hpp"

namespace {

using namespace parchway;

int run(int argc, char** argv) {
    WindowOptions options;
    options.title = "Parchway bridge benchmark";
    options.background = "#0e1512";
    options.hidden = false;
    RunOptions run_options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--page") == 0) options.page = argv[i + 1];
        else if (std::strcmp(argv[i], "--storage") == 0)
            run_options.storage_dir = argv[i + 1];
    }
    if (options.page.empty() || run_options.storage_dir.empty())
        throw std::invalid_argument("usage: bench_bridge --page FILE --storage DIR");

    testing::FakeSpeechService fake(true);
    Api api(make_online_speech_service(fake.endpoints()));
    GtkHost* host = nullptr;
    std::atomic<bool> done{false};
    BridgeTable table = bridge_table(api);
    // Each ping's arrival is noted before the program's own operation runs.
    bench::RoundTrips trips;
    table["ping"] = [&trips, ping = table.at("ping")](const Json& args) {
        trips.arrived();
        return ping(args);
    };
    // A megabyte of audio as Base64, made once, as the bare window holds its copy ready too.
    std::string base64;
    base64.reserve(1'398'200);
    for (std::size_t i = 0; base64.size() < 1'398'104; ++i) base64 += "QUJD"[i % 4];
    const Json blob{{"audio", std::move(base64)}, {"marks", Json::array()}};
    table.emplace("bench_blob", [&blob](const Json&) { return blob; });
    table.emplace("bench_begin", [&trips](const Json&) {
        trips.begin();
        return Json{{"ok", true}};
    });
    table.emplace("bench_end", [&trips](const Json& args) {
        std::cout << "REPORT " << trips.end(args.at(0).get<std::string>()) << std::endl;
        return Json{{"ok", true}};
    });
    table.emplace("bench_report", [](const Json& args) {
        std::cout << "REPORT "
                  << (args.is_array() && !args.empty() ? bench::with_threads(args[0].dump())
                                                       : "null")
                  << std::endl;
        return Json{{"ok", true}};
    });
    table.emplace("bench_done", [&host, &done](const Json&) {
        done = true;
        host->close();
        return Json{{"ok", true}};
    });
    const auto window = create_gtk_window(options, std::move(table));
    host = window.get();

    // A page that never finishes closes the window instead of hanging the run.
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread bound([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::minutes(5), [&] { return finished; })) host->close();
    });
    try {
        window->run(run_options);
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
        bound.join();
        throw;
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_all();
    bound.join();
    return done ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "bench_bridge: " << e.what() << std::endl;
        return 2;
    }
}
