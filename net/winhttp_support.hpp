#pragma once
// What the WinHTTP callers share (the HTTP client and the speech client's WebSocket): handles,
// text in the system's wide form, error wording and the user's proxy settings. Windows only.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/wide_text.hpp"
#include "net/header_text.hpp"

namespace parchway::winhttp {

struct HandleCloser {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Text to and from the system's wide form.
using parchway::narrow;
using parchway::wide;

// The system's words for a WinHTTP error, with its number, which is what a support answer asks.
std::string error_text(DWORD code);

// A time-out of any step. Wine gives the socket's own code where Windows gives WinHTTP's.
bool timed_out(DWORD code);
// A refused certificate or a broken TLS channel.
bool certificate_failure(DWORD code);

// A header of a request's answer as text (WINHTTP_QUERY_*); empty when it has none.
std::wstring query_text(HINTERNET request, DWORD what);

// The proxy the user's settings choose for one address, as a browser's would: automatic detection
// or a configuration script first, then the user's named proxy and its exceptions. nullopt: go
// direct. Automatic detection asks the network once per run, and the script it finds is fetched
// once per run: its answer is kept for every later request and speech piece.
struct ProxyChoice {
    std::wstring proxy;
    std::wstring bypass;
};
std::optional<ProxyChoice> users_proxy(const std::wstring& url);

// A session whose requests go where the user's settings choose for `url`; `proxy` receives the
// proxy's name, or nullopt when they go direct. The proxy is named when the session opens: Wine
// ignores one set on a session or request afterwards (WINHTTP_OPTION_PROXY), and on Windows the
// two come to the same. A null handle when WinHTTP did not start.
Handle open_session(const std::wstring& user_agent, const std::wstring& url, DWORD flags,
                    std::optional<std::string>& proxy);

}  // namespace parchway::winhttp
