#pragma once
// Downloads in the WebView2 window: a file the page offers goes where the user chooses in the
// save dialog; nothing is saved without that choice, and no file is replaced without a yes.
// Windows only.
#include <memory>

#include <windows.h>
#include <WebView2.h>

#include "app/download_choice.hpp"
#include "app/win32_window.hpp"

namespace parchway {

class WebView2Downloads {
public:
    // Listens for the downloads that `view` starts. `hooks.choose` stands in for the save dialog
    // when set; `hooks.finished` hears how each download ended. Runtimes too old to tell of
    // downloads keep the engine's own handling.
    WebView2Downloads(ICoreWebView2* view, DownloadHooks hooks, Win32Window& frame);
    ~WebView2Downloads();
    WebView2Downloads(const WebView2Downloads&) = delete;
    WebView2Downloads& operator=(const WebView2Downloads&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace parchway
