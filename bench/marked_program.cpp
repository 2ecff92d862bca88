// The program itself with "bench_mark" beside its operations, through which a benchmark page
// reports a moment (its first paint) on standard output with the system's monotonic clock, which
// the driver that started the process shares.
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "app/program.hpp"

int main(int argc, char** argv) {
    using namespace parchway;
    BridgeTable extra;
    extra.emplace("bench_mark", [](const Json& args) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const std::string label = args.is_array() && !args.empty() && args[0].is_string()
                                      ? args[0].get<std::string>()
                                      : "mark";
        std::printf("MARK %s %lld\n", label.c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        return Json{{"ok", true}};
    });
    try {
        return run_program(argc, argv, std::move(extra));
    } catch (const std::exception& e) {
        std::cerr << "parchway: " << e.what() << '\n';
        return 2;
    }
}
