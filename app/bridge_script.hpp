#pragma once
// The page's side of the script bridge, the same on every platform: window.parchway.call.

namespace parchway {

// Runs in the page's own world of the top document: defines window.parchway.call(name, ...args).
// It talks to the backend's relay through DOM events on the document whose details are text:
// "parchway-bridge-call" carries "<id>:<call JSON>", "parchway-bridge-reply" the reply that
// bridge_endpoint.hpp describes.
extern const char* const BRIDGE_PAGE_SCRIPT;

}  // namespace parchway
