/*
 * Asks the WebView2 loader which runtime is installed and words the messages shown when it is
 * absent or fails. The lookup keeps the loader's status beside the version, so that the
 * missing-runtime text can quote it.
 */
#include "app/webview2_runtime.hpp"

#include <windows.h>
#include <WebView2.h>

#include <cstdio>

#include "base/wide_text.hpp"

namespace parchway {
namespace {

// The cast shows a negative HRESULT as its usual hex: -2147024894 becomes "0x80070002", ten
// characters plus the terminator, which fit the buffer.
std::string status_code(long status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

}  // namespace

WebView2Runtime find_webview2_runtime() {
    WebView2Runtime runtime;
    LPWSTR version = nullptr;
    const HRESULT status = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    runtime.status = status;
    // An empty version string counts as no runtime, even with a success status.
    if (SUCCEEDED(status) && version != nullptr && version[0] != L'\0')
        runtime.version = narrow(version);
    // The loader allocates the string, so it is freed here whether or not it was used.
    if (version != nullptr) CoTaskMemFree(version);
    return runtime;
}

std::string webview2_missing_text(const WebView2Runtime& runtime) {
    return "Parchway shows its window with the Microsoft Edge WebView2 Runtime, which is not "
           "installed on this computer (" +
           status_code(runtime.status) +
           ").\n\nInstall the Evergreen WebView2 Runtime, free from Microsoft:\n" +
           std::string(WEBVIEW2_DOWNLOAD_URL) + "\n\nThen start Parchway again.";
}

std::string webview2_failed_text(long status, const std::string& step) {
    return "The Microsoft Edge WebView2 Runtime, which shows Parchway's window, failed to " + step +
           " (" + status_code(status) +
           ").\n\nRepair or reinstall the Evergreen WebView2 Runtime, free from Microsoft:\n" +
           std::string(WEBVIEW2_DOWNLOAD_URL) + "\n\nThen start Parchway again.";
}

}  // namespace parchway
