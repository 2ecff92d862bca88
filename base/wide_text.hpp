#pragma once
// Text between UTF-8, which the program holds everywhere, and the wide UTF-16 of Windows' own
// calls. Windows only.
#include <string>
#include <string_view>

namespace parchway {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

}  // namespace parchway
