/*
 * Picks seconds only when nothing is lost, so zero reads "0 s".
 */
#include "base/duration_text.hpp"

namespace parchway {

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace parchway
