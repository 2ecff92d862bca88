#pragma once
// The page's side of the script bridge, the same on every platform: window.parchway.call.

#include <string>
#include <string_view>

namespace parchway {

// Runs in the page's own world of the top document: defines window.parchway.call(name, ...args).
// It talks to the backend's relay through DOM events on the document whose details are text:
// "parchway-bridge-call" carries "<id>:<call JSON>", "parchway-bridge-reply" the reply that
// bridge_endpoint.hpp describes.
extern const char* const BRIDGE_PAGE_SCRIPT;

// For engines that give a script no world of its own (WebView2): one script, run at the start of
// every document, that gives window.parchway and its relay only to the top document of `origin`
// ("https://host"). The relay posts each call as text with window.chrome.webview.postMessage and
// hands each text message from the host back to the page as the reply event, but for the text
// "closing", which becomes the document's "parchway-closing" event.
std::string webview2_document_script(std::string_view origin);

}  // namespace parchway
