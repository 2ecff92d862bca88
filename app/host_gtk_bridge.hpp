#pragma once
// The script bridge's WebKitGTK end: the relay script, the native message handler, and the
// conversion of messages and replies to and from the engine's values. What happens to a call
// in between is the portable endpoint's (bridge_endpoint.hpp).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/bridge_endpoint.hpp"
#include "app/host.hpp"

namespace parchway {

class GtkBridge {
public:
    // `document` tells, on the window loop, the address of the document the window shows now;
    // `refused` (may be empty) is told of each message refused before it was read.
    GtkBridge(BridgeTable operations, AppOrigin origin, std::function<std::string()> document,
              BridgeEndpoint::Refused refused = {});
    GtkBridge(const GtkBridge&) = delete;
    GtkBridge& operator=(const GtkBridge&) = delete;

    // Puts the bridge scripts into `manager`'s top frames and listens for calls, to the
    // operations given and `extra`. `probe`, when not empty, goes into the bridge's world in
    // every frame (tests only). Once only.
    void attach(WebKitUserContentManager* manager, BridgeTable extra,
                const std::string& probe = {});

    // Waits for the calls still running; their answers are then queued on the window loop.
    void wait_all() {
        if (endpoint_) endpoint_->wait_all();
    }

private:
    static gboolean on_call(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);

    BridgeTable operations_;  // until attach
    AppOrigin origin_;
    std::function<std::string()> document_;
    BridgeEndpoint::Refused refused_;
    // Known only to the relay in the top frame's bridge world: a message that does not begin with
    // it came from somewhere else.
    std::string token_;
    std::unique_ptr<BridgeEndpoint> endpoint_;
};

// The script that runs in the bridge's isolated world of the top document: it carries the page
// script's calls to the native handler and the replies back, unchanged. Each message it sends
// begins with `token` (letters and digits), by which the host knows the relay.
std::string bridge_relay_script(std::string_view token);

}  // namespace parchway
