#pragma once
#include <string>
#include <string_view>

namespace parchway {

// RFC 4648, standard alphabet, '=' padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace parchway
