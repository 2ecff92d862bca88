// The program's bridge table plus "bench_mark", through which a benchmark page reports a moment
// (its first paint) on standard output with the system's monotonic clock, which the driver that
// started the process shares.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/bridge_table.hpp"
#include "speech/api.hpp"

namespace parchway {

BridgeTable program_bridge_table(Api& api);

BridgeTable bridge_table(Api& api) {
    BridgeTable table = program_bridge_table(api);
    table.emplace("bench_mark", [](const Json& args) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const std::string label =
            args.is_array() && !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "mark";
        std::printf("MARK %s %lld\n", label.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        return Json{{"ok", true}};
    });
    return table;
}

}  // namespace parchway
