#pragma once
// SHA-256 (FIPS 180-4) written out here, so that every build hashes alike with no library: the
// speech service's token and the content policy's script hashes on Linux and Windows.
#include <array>
#include <string_view>

namespace parchway {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace parchway
