#pragma once
// The native end of the script bridge in the WebKitGTK window.
#include <functional>

#include <webkit2/webkit2.h>

#include "app/call_runner.hpp"
#include "app/host.hpp"

namespace parchway {

class GtkBridge {
public:
    // `on_app_page` tells, on the window loop, whether the window shows the app's own page now.
    GtkBridge(BridgeTable operations, std::function<bool()> on_app_page);
    GtkBridge(const GtkBridge&) = delete;
    GtkBridge& operator=(const GtkBridge&) = delete;

    // Puts the bridge scripts into `manager`'s top frames and listens for calls.
    void attach(WebKitUserContentManager* manager);

    // Waits for the calls still running; their answers are then queued on the window loop.
    void wait_all() { runner_.wait_all(); }

private:
    static gboolean on_call(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);

    BridgeTable operations_;
    std::function<bool()> on_app_page_;
    // Last, so that it is destroyed first: the calls use the operations until they end.
    CallRunner runner_;
};

}  // namespace parchway
