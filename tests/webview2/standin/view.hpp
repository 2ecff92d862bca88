// The engine's objects the host holds: the environment, the controller, the web view and its
// settings, and the events the driver raises on them.
#pragma once

#include "engine.hpp"

namespace standin {

struct Environment : ComObject {};
struct Settings : ComObject {};
struct WebView : ComObject {
    Settings* settings = nullptr;
    Environment* environment = nullptr;
};
struct Controller : ComObject {
    WebView* webview = nullptr;
};

Environment* make_environment();
// Closes the view as the engine does when its browser process is gone.
void end_view();
nlohmann::json handler_counts();

// Raises NavigationStarting (or FrameNavigationStarting) and, for a main-frame navigation, makes
// it the document and posts NavigationCompleted. Answers whether the host cancelled it.
bool start_navigation(const std::wstring& uri, bool user, bool redirect, bool frame);

inline ICoreWebView2* view_interface(WebView* view) { return as<ICoreWebView2>(view); }

}  // namespace standin
