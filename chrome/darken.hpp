#pragma once
// The dark caption bar, written over the window-system seam so that it runs on any system.
#include <cstdint>
#include <vector>

#include "chrome/window_system.hpp"

namespace parchway {

// Polls for own top-level windows until `seconds` have passed; once an enumeration finds some,
// asks each for the dark caption (and, with `repaint`, hides and shows it) and returns true.
// False when no own window turned up in time; `seconds` of zero or less never enumerates.
bool darken_titlebar(WindowSystem& system, double seconds = 8.0, bool visible_only = true,
                     bool repaint = true);

// Asks for the dark caption on one window: the attribute of Windows 10 20H1 and later, else the
// older number. Nothing more can be done when both are refused.
void set_dark_caption(WindowSystem& system, WindowHandle window);

// The top-level windows of this process, in enumeration order; hidden ones too unless
// `visible_only`.
std::vector<WindowHandle> _own_windows(WindowSystem& system, bool visible_only = true);

// A caption that is already on screen keeps its old paint until the whole frame is drawn again,
// and hiding and showing is the one way found to force that.
void _repaint_frame(WindowSystem& system, WindowHandle window);

// One enumeration's state; `collect` is its per-window step.
struct OwnWindowScan {
    WindowSystem& system;
    std::uint32_t pid;
    bool visible_only;
    std::vector<WindowHandle> found;

    // Takes `window` when this process owns it; always lets the enumeration go on.
    bool collect(WindowHandle window);
};

}  // namespace parchway
