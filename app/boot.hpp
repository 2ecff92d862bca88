#pragma once
#include <chrono>
#include <functional>

namespace parchway {

// What the start-up routine does besides the show; tests put recorders in their place.
struct BootSteps {
    // darken_titlebar(seconds, visible_only, repaint); its result is not used.
    std::function<bool(double seconds, bool visible_only, bool repaint)> darken;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The program's own steps: the caption darkening of chrome/ and a real sleep.
BootSteps system_boot_steps();

// The start-up routine. `show` makes the window visible. Runs on a thread of its own beside the
// window loop, since the darkening may wait seconds for the window to exist.
void boot(const std::function<void()>& show, const BootSteps& steps = system_boot_steps());

}  // namespace parchway
