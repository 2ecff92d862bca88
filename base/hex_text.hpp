#pragma once
// Bytes as hexadecimal text, two digits a byte, the high half first.
#include <span>
#include <string>

namespace parchway {

enum class HexLetters { lower, upper };

std::string hex_text(std::span<const unsigned char> bytes, HexLetters letters = HexLetters::lower);

}  // namespace parchway
