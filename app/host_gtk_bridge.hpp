#pragma once
// The native end of the script bridge in the WebKitGTK window.
#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/call_runner.hpp"
#include "app/host.hpp"

namespace parchway {

class GtkBridge {
public:
    // `on_app_page` tells, on the window loop, whether the window shows the app's own page now;
    // `refused` (may be empty) is told of each message refused before it was read.
    GtkBridge(BridgeTable operations, std::function<bool()> on_app_page,
              std::function<void(const std::string&)> refused = {});
    GtkBridge(const GtkBridge&) = delete;
    GtkBridge& operator=(const GtkBridge&) = delete;

    // Puts the bridge scripts into `manager`'s top frames and listens for calls. `probe`, when
    // not empty, goes into the bridge's world in every frame (tests only).
    void attach(WebKitUserContentManager* manager, const std::string& probe = {});

    // Waits for the calls still running; their answers are then queued on the window loop.
    void wait_all() { runner_.wait_all(); }

private:
    static gboolean on_call(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);

    void refuse_message(WebKitScriptMessageReply* reply, std::string_view message,
                        const std::string& why) const;

    BridgeTable operations_;
    std::function<bool()> on_app_page_;
    std::function<void(const std::string&)> refused_;
    // Known only to the relay in the top frame's bridge world: a message that does not begin with
    // it came from somewhere else.
    std::string token_;
    // Last, so that it is destroyed first: the calls use the operations until they end.
    CallRunner runner_;
};

}  // namespace parchway
