#include "app/webview2_runtime.hpp"

#include <windows.h>
#include <WebView2.h>

#include <cstdio>

namespace parchway {
namespace {

std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

WebView2Runtime find_webview2_runtime() {
    WebView2Runtime runtime;
    LPWSTR version = nullptr;
    const HRESULT status = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    runtime.status = status;
    if (SUCCEEDED(status) && version != nullptr && version[0] != L'\0')
        runtime.version = narrow(version);
    if (version != nullptr) CoTaskMemFree(version);
    return runtime;
}

std::string webview2_missing_text(const WebView2Runtime& runtime) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(runtime.status));
    return "Parchway shows its window with the Microsoft Edge WebView2 Runtime, which is not "
           "installed on this computer (" +
           std::string(code) +
           ").\n\nInstall the Evergreen WebView2 Runtime, free from Microsoft:\n" +
           std::string(WEBVIEW2_DOWNLOAD_URL) + "\n\nThen start Parchway again.";
}

}  // namespace parchway
