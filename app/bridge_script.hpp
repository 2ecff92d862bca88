#pragma once
// The scripts the window puts into the page's top frame for the script bridge.
#include <string>
#include <string_view>

namespace parchway {

// The name of the native message handler and of the script world that alone can reach it.
inline constexpr const char* BRIDGE_HANDLER = "parchway";
inline constexpr const char* BRIDGE_WORLD = "parchway-bridge";

// Runs in the page's own world: defines window.parchway.call(name, ...args).
extern const char* const BRIDGE_PAGE_SCRIPT;
// Runs in the bridge's isolated world: relays calls to the native handler and answers back. Each
// message it sends begins with `token` (letters and digits), by which the host knows the relay.
std::string bridge_relay_script(std::string_view token);

}  // namespace parchway
