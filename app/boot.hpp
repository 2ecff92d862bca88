#pragma once
#include <functional>

namespace parchway {

// The start-up routine: shows the window, wrapped in the caption darkening where the system
// has one. `show` makes the window visible.
void boot(const std::function<void()>& show);

}  // namespace parchway
