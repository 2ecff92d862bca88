#pragma once
// Random ids from the system's random source (getrandom on Linux, CNG's generator on Windows),
// which no two runs and no two computers share, unlike a seeded generator's.
#include <cstddef>
#include <span>
#include <string>

namespace parchway {

// Throws std::runtime_error when the system gives no random bytes.
void random_bytes(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hexadecimal text (twice as many digits).
std::string random_hex_id(std::size_t bytes);

}  // namespace parchway
