#pragma once
// The most memory this process has held so far, to show that hostile peers leave it bounded.
#include <cstddef>
#include <fstream>
#include <string>

namespace parchway::testing {

// VmHWM from /proc/self/status in bytes; 0 where the system does not say.
inline std::size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace parchway::testing
