#pragma once
// The JSON value the bridge and the speech pieces pass around: ordered, so that an object keeps
// its keys in the order they were written, as the page's JSON.stringify would.
#include <nlohmann/json.hpp>

namespace parchway {

using Json = nlohmann::ordered_json;

}  // namespace parchway
