/*
 * Looks through the arguments for the exact self-test switch, passing over argv[0] and null
 * entries.
 */
#include "command_line.hpp"

#include <string_view>

namespace parchway {

bool selftest_requested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == "--selftest") return true;
    }
    return false;
}

}  // namespace parchway
