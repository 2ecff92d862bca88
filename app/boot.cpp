#include "boot.hpp"

#include <chrono>
#include <thread>

namespace parchway {

void boot(const std::function<void()>& show) {
    show();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace parchway
