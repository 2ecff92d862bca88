#include <stdexcept>

#include "host.hpp"

namespace parchway {

std::unique_ptr<Host> create_window(const WindowOptions&, BridgeTable) {
    throw std::runtime_error("no window host in this build yet");
}

}  // namespace parchway
