#pragma once
// Where the window may go. The engine does not say which frame a navigation is for, so the
// verdict is by address; the main frame is held to the app's own page separately, when its load
// starts.
#include <string_view>

namespace parchway {

// The page is always served as this address, whatever folder it came from, so every copy of the
// page shares one origin and so one web storage.
inline constexpr std::string_view APP_SCHEME = "parchway";
inline constexpr std::string_view APP_HOST = "app";
inline constexpr const char* APP_PAGE_URI = "parchway://app/";

// True for an address on the app's own origin ("parchway://app" followed by a path, query or
// fragment, or nothing). Scheme and host compare without regard to case, as browsers do.
bool is_app_uri(std::string_view uri);

// True for "http:" and "https:" addresses: the ones that belong in the user's browser.
bool is_web_uri(std::string_view uri);

enum class Verdict {
    allow,          // load it in the window
    open_external,  // hand it to the user's default browser and stay
    refuse,         // stay, and load nothing
};

// A navigation inside the window (a link, a form, a frame's source, a script setting location).
// Frames may hold the app's own pages and documents made in the page (about:srcdoc, blob:, data:;
// every frame starts out as about:blank without asking). A web address goes to the browser only when the user asked for it by a click, so
// that a framed book cannot throw open browser tabs by itself.
Verdict navigation_verdict(std::string_view uri, bool user_gesture);

// A request for a new window (window.open, target="_blank"): the window never opens a second
// view; web addresses go to the browser.
Verdict new_window_verdict(std::string_view uri);

}  // namespace parchway
