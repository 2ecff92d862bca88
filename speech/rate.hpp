#pragma once
#include <string>

#include "base/json.hpp"

namespace parchway {

// The page's playback multiplier as the service's rate string, e.g. 1.5 -> "+50%", clamped to
// -50%..+200%. Throws std::domain_error when the percentage is not finite.
std::string rate_percent(const Json& rate);

}  // namespace parchway
