#pragma once
// SHA-256 from Windows' own cryptography (CNG). Windows only; elsewhere OpenSSL's is at hand.
#include <array>
#include <string_view>

namespace parchway {

using Sha256Digest = std::array<unsigned char, 32>;

// Throws std::runtime_error when the system offers no SHA-256.
Sha256Digest sha256(std::string_view bytes);

}  // namespace parchway
