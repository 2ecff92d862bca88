#include "app/boot.hpp"

#include <thread>

#include "chrome/titlebar.hpp"

namespace parchway {

BootSteps system_boot_steps() {
    return {[](double seconds, bool visible_only, bool repaint) {
                return darken_titlebar(seconds, visible_only, repaint);
            },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void boot(const std::function<void()>& show, const BootSteps& steps) {
    // The colour has to be set before the window is first on screen: a caption already shown
    // keeps its white paint. No repaint here, since a repaint would show every hidden window.
    steps.darken(8.0, false, false);
    show();
    steps.sleep(std::chrono::milliseconds(200));
    // A caption that came up white anyway is coloured again and redrawn by a hide and show.
    steps.darken(8.0, true, true);
}

}  // namespace parchway
