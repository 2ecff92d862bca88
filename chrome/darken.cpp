#include "chrome/darken.hpp"

#include <algorithm>
#include <utility>

namespace parchway {
namespace {

constexpr auto POLL_PAUSE = std::chrono::milliseconds(100);

// Far beyond any real wait, and small enough that converting it to clock ticks cannot overflow.
constexpr double LONGEST_WAIT_SECONDS = 1e6;

}  // namespace

void set_dark_caption(WindowSystem& system, WindowHandle window) {
    const std::int32_t on = 1;
    if (system.set_window_attribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &on, sizeof on) !=
        ATTRIBUTE_ACCEPTED) {
        // Nothing more can be done when this is refused too; the caption keeps its colour.
        system.set_window_attribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1, &on,
                                    sizeof on);
    }
}

bool OwnWindowScan::collect(WindowHandle window) {
    std::uint32_t owner = 0;
    system.window_process_id(window, &owner);
    // Picked by process, never by title: another program may show a window of the same name.
    if (owner != pid) return true;
    const bool visible = system.is_window_visible(window);
    if (visible || !visible_only) found.push_back(window);
    return true;
}

std::vector<WindowHandle> _own_windows(WindowSystem& system, bool visible_only) {
    OwnWindowScan scan{system, system.current_process_id(), visible_only, {}};
    system.enum_windows([&scan](WindowHandle window) { return scan.collect(window); });
    return std::move(scan.found);
}

void _repaint_frame(WindowSystem& system, WindowHandle window) {
    system.show_window(window, SHOW_HIDE);
    // SW_SHOW keeps a minimised or maximised window as it is, unlike SW_SHOWNORMAL.
    system.show_window(window, SHOW_SHOW);
}

bool darken_titlebar(WindowSystem& system, double seconds, bool visible_only, bool repaint) {
    // NaN and zero or less give no time to wait at all.
    if (!(seconds > 0)) return false;
    const auto wait = std::chrono::duration_cast<WindowSystem::Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, LONGEST_WAIT_SECONDS)));
    const auto deadline = system.now() + wait;
    while (system.now() < deadline) {
        const std::vector<WindowHandle> windows = _own_windows(system, visible_only);
        if (windows.empty()) {
            system.sleep(POLL_PAUSE);
            continue;
        }
        for (const WindowHandle window : windows) {
            set_dark_caption(system, window);
            if (repaint) _repaint_frame(system, window);
        }
        return true;
    }
    return false;
}

}  // namespace parchway
