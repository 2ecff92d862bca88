#pragma once
// Where the window may go. The engine does not say which frame a navigation is for, so the
// verdict is by address; the main frame is held to the app's own page separately, when its load
// starts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

// The origin the page is served from, whatever folder it came from, so that every copy of the
// page shares one web storage. Each backend serves the page its engine's way and names it.
struct AppOrigin {
    std::string_view scheme;
    std::string_view host;
};

// True for an address on the app's own origin ("<scheme>://<host>" followed by a path, query or
// fragment, or nothing). Scheme and host compare without regard to case, as browsers do.
bool is_app_uri(std::string_view uri, const AppOrigin& origin);

// True for the address of the page itself: the origin's root ("<scheme>://<host>/", or without
// the slash), with any query or fragment. Every other path on the origin is not found, so that
// the window serves one file and never the folder around it.
bool is_app_page_uri(std::string_view uri, const AppOrigin& origin);

// True for "http:" and "https:" addresses: the ones that belong in the user's browser.
bool is_web_uri(std::string_view uri);

// The addresses that another program on the desktop opens: web pages in the browser, "mailto:"
// in the mail program.
enum class OutsideLink { web, mail };
std::optional<OutsideLink> outside_link_kind(std::string_view uri);

enum class Verdict {
    allow,          // load it in the window
    open_external,  // hand it to the desktop's program for it (browser, mail program) and stay
    refuse,         // stay, and load nothing
};

// A navigation inside the window (a link, a form, a frame's source, a script setting location).
// Frames may hold the app's own pages and documents made in the page (about:srcdoc, blob:; every
// frame starts out as about:blank without asking). Never data:: the page makes no data: documents,
// and one that a book smuggles in would take over the frame it lands in. An outside address goes
// to its program only when the user asked for it by a click, so that a framed book cannot throw
// open browser tabs or mail drafts by itself.
Verdict navigation_verdict(std::string_view uri, bool user_gesture, const AppOrigin& origin);

// A request for a new window (window.open, target="_blank"): the window never opens a second
// view; outside addresses go to their program, and only after a click.
Verdict new_window_verdict(std::string_view uri, bool user_gesture);

// Whether the page's context menu keeps an item of the engine's, by the engine's unlocalised name
// (WebView2's lower-camel-case names): editing and copying text, spelling and emoji stay;
// navigation, reload, saving, printing, sharing and the inspector go.
bool keep_context_menu_item(std::string_view name);

// The longest address open_link hands over: the page's own cap on a link, far beyond any real
// one.
inline constexpr std::size_t MAX_LINK_BYTES = 8u * 1024u;

// Why open_link must not hand `uri` to another program (a sentence for the user), or nothing
// when it may: only web and mail addresses, whole, without control characters and without the
// bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069, raw or escaped) that make
// an address read as another.
std::optional<std::string> open_link_refusal(std::string_view uri);

// What the user is told when the desktop has no program for a kind of link.
std::string no_program_text(OutsideLink kind);
// ... and when the program was there but could not be started; `detail` is the system's word.
std::string launch_failed_text(OutsideLink kind, std::string_view detail);

}  // namespace parchway
