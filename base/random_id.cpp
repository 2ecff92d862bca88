/*
 * Fills buffers from the system's random source, throwing on failure rather than falling back to
 * another generator, and turns such bytes into hexadecimal ids.
 */
#include "base/random_id.hpp"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "base/hex_text.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace parchway {

void random_bytes(std::span<unsigned char> out) {
#ifdef _WIN32
    // CNG refuses an empty buffer, which has no address.
    if (out.empty()) return;
    // The flag goes with the null algorithm handle; a negative status means failure.
    if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        throw std::runtime_error("the system gives no random numbers");
#else
    while (!out.empty()) {
        // A call may fill only part of the buffer, so the loop continues with the rest; a signal's
        // EINTR just retries.
        const ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("the system gives no random numbers");
        out = out.subspan(static_cast<std::size_t>(got));
    }
#endif
}

std::string random_hex_id(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    random_bytes(random);
    return hex_text(random);
}

}  // namespace parchway
