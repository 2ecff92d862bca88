#pragma once
// Reading a call that the page sent: its bounds and its shape. What happens to it next is in
// bridge_endpoint.hpp.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/host.hpp"

namespace parchway {

// A call that cannot be run as sent; its text is what the page's promise rejects with.
struct BridgeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bounds on what the page may send in one call: a sentence or a setting is far below either.
inline constexpr std::size_t MAX_CALL_BYTES = 8u << 20;
inline constexpr std::size_t MAX_CALL_DEPTH = 64;

struct BridgeRequest {
    std::string name;
    Json args = Json::array();  // the page's arguments in order; JSON null stands for absent
};

// Reads the call text the page's side of the bridge sends: {"name":"…", "args":[…]}; other
// members are ignored.
// Throws BridgeError when the text is too large, too deeply nested, not JSON or not of that shape.
// A string value holding half of a UTF-16 surrogate pair ("\ud800" alone) is no reason to refuse
// the call: it arrives with that half encoded as if it were a character (ED A0 80), and the
// operation decides what to make of it.
BridgeRequest parse_bridge_request(std::string_view text);

}  // namespace parchway
