// Microsoft's WebView2 loader, the real one from the SDK, asked for the runtime where there is
// none (Wine has no WebView2 Runtime): the host must learn that it is missing, not crash or hang,
// and tell the user what to install and where.
#include "app/webview2_runtime.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WebView2Runtime, MissingRuntimeIsReportedWithWhatToInstallAndWhere) {
    const parchway::WebView2Runtime runtime = parchway::find_webview2_runtime();
    if (runtime.version)
        GTEST_SKIP() << "this system has the WebView2 Runtime " << *runtime.version;
    EXPECT_LT(runtime.status, 0) << "a failure HRESULT, not success without a version";
    const std::string text = parchway::webview2_missing_text(runtime);
    EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(parchway::WEBVIEW2_DOWNLOAD_URL)), std::string::npos) << text;
    EXPECT_NE(text.find("0x80070002"), std::string::npos) << text;
}

}  // namespace
