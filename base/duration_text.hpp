#pragma once
// A bound as failures name it: "4 s", or "1500 ms" when it is not whole seconds, so that the
// text gives the figure that was set, unrounded.
#include <chrono>
#include <string>

namespace parchway {

std::string duration_text(std::chrono::milliseconds duration);

}  // namespace parchway
