#pragma once
#include "host.hpp"

namespace parchway {
class Api;

// The operations of `api` that the page may call, by name.
BridgeTable bridge_table(Api& api);

}  // namespace parchway
