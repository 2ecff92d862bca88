#pragma once
// The web view host seam: one small interface, one backend per platform. Nothing outside a
// backend includes a toolkit or browser-engine header.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.hpp"

namespace parchway {

// One operation the page may call: takes the page's arguments as a JSON array (JSON null stands
// for an absent value) and returns the bridge result. Throwing rejects that one call.
using BridgeOperation = std::function<Json(const Json& args)>;
// The page reaches operations by name; names beginning with "_" are never reachable.
using BridgeTable = std::map<std::string, BridgeOperation>;

// The argument at `index` of a call; a missing trailing argument counts as absent, like a JSON
// null.
inline Json bridge_argument(const Json& args, std::size_t index) {
    if (args.is_array() && index < args.size()) return args[index];
    return nullptr;
}

struct WindowOptions {
    std::string title;
    std::filesystem::path page;  // a local file path, not a URL
    int width = 1180;
    int height = 920;
    int min_width = 420;
    int min_height = 520;
    std::string background;  // "#rrggbb"
    bool hidden = true;
    bool text_select = true;
};

struct RunOptions {
    bool private_mode = false;
    std::filesystem::path storage_dir;
    // Runs once, on a thread of its own, once the window loop is up.
    std::function<void()> on_start;
    // Offered to the page beside the window's own operations, replacing any of the same name:
    // benchmarks and tests add theirs to the program's here.
    BridgeTable extra_operations;
};

class Host {
public:
    virtual ~Host() = default;
    // Runs the window loop until the window is closed.
    virtual void run(const RunOptions& options) = 0;
    // Makes the window visible; safe from any thread.
    virtual void show() = 0;
};

// Thrown by run when the web engine that draws the window could not start; the user has been
// told why and what to do, and the program ends with status 1.
struct EngineUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks, before the program writes anything, that this computer has the web engine the window
// needs. When it has not, tells the user what is missing and where to get it, and returns false.
bool window_engine_ready();

// Creates the window (hidden when asked) with the page and the operations it may call.
// Throws std::runtime_error when no window can be made.
std::unique_ptr<Host> create_window(const WindowOptions& options, BridgeTable operations);

}  // namespace parchway
