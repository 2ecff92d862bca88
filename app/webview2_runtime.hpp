#pragma once
// Whether this computer has the Microsoft Edge WebView2 Runtime, which draws the window on
// Windows, asked of Microsoft's own loader (WebView2Loader.dll) as the window host will ask it.
#include <optional>
#include <string>
#include <string_view>

namespace parchway {

inline constexpr std::string_view WEBVIEW2_DOWNLOAD_URL =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

struct WebView2Runtime {
    std::optional<std::string> version;  // e.g. "143.0.3650.75"; nullopt when there is none
    long status = 0;                     // the loader's HRESULT
};

WebView2Runtime find_webview2_runtime();

// What the user reads when the runtime is missing: what to install and where.
std::string webview2_missing_text(const WebView2Runtime& runtime);

// What the user reads when the runtime is there but failed to do `step` (e.g. "start") with the
// engine's HRESULT `status`.
std::string webview2_failed_text(long status, const std::string& step);

}  // namespace parchway
