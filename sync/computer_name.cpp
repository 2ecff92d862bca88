#include "sync/computer_name.hpp"

#ifdef _WIN32
#include <cstdlib>
#else
#include <unistd.h>

#include <array>
#endif

namespace parchway {

std::string computer_name() {
    std::string name;
#ifdef _WIN32
    // The NetBIOS name, as Windows shows it in its own settings.
    if (const char* value = std::getenv("COMPUTERNAME")) name = value;
#else
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) == 0) name = buffer.data();
    // "laptop.example.org" reads as "laptop" on the shelf.
    if (const auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
#endif
    // A name is shown, never trusted: anything but printable text makes it no name.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    return name.size() > 64 ? std::string() : name;
}

}  // namespace parchway
