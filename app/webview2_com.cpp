/*
 * Converts an SDK string and then frees it; null gives empty text.
 */
#include "app/webview2_com.hpp"

#include "base/wide_text.hpp"

namespace parchway::webview2 {

std::string take_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string utf8 = narrow(text);
    CoTaskMemFree(text);
    return utf8;
}

}  // namespace parchway::webview2
