#include "app/host_gtk_bridge.hpp"

#include <exception>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "app/bridge_dispatch.hpp"
#include "app/bridge_script.hpp"
#include "app/host_gtk_glib.hpp"
#include "app/host_policy.hpp"

namespace parchway {
namespace {

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept {
        webkit_script_message_reply_unref(reply);
    }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

// One call on its way: made and finished on the window loop, filled in by the call's thread.
struct PendingCall {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
    bool ok = false;
    std::string text;  // the result as JSON text, or the failure's text
};

void finish(const PendingCall& call) {
    if (call.ok) {
        const GObjectPtr<JSCValue> value(jsc_value_new_string(call.context.get(), call.text.c_str()));
        webkit_script_message_reply_return_value(call.reply.get(), value.get());
    } else {
        webkit_script_message_reply_return_error_message(call.reply.get(), call.text.c_str());
    }
}

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// `world` names an isolated script world, or is nullptr for the page's own.
void add_script(WebKitUserContentManager* manager, const char* source, const char* world,
                WebKitUserContentInjectedFrames frames, const char* const* allow) {
    const std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        world == nullptr
            ? webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     allow, nullptr)
            : webkit_user_script_new_for_world(source, frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// Only documents of the app's own origin get the bridge, and only in the top frame.
void add_top_frame_script(WebKitUserContentManager* manager, const char* source, const char* world) {
    static const char* const allow[] = {"parchway://app/*", nullptr};
    add_script(manager, source, world, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow);
}

// 128 bits from the system's random source, as hexadecimal text.
std::string random_token() {
    std::random_device source;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const auto bits = static_cast<unsigned>(source()) & 0xFFFFu;
        static constexpr char digits[] = "0123456789abcdef";
        for (int shift = 12; shift >= 0; shift -= 4) token += digits[(bits >> shift) & 0xFu];
    }
    return token;
}

}  // namespace

GtkBridge::GtkBridge(BridgeTable operations, std::function<bool()> on_app_page,
                     std::function<void(const std::string&)> refused)
    : operations_(std::move(operations)),
      on_app_page_(std::move(on_app_page)),
      refused_(std::move(refused)),
      token_(random_token()) {}

void GtkBridge::attach(WebKitUserContentManager* manager, const std::string& probe) {
    add_top_frame_script(manager, BRIDGE_PAGE_SCRIPT, nullptr);
    add_top_frame_script(manager, bridge_relay_script(token_).c_str(), BRIDGE_WORLD);
    if (!probe.empty())
        add_script(manager, probe.c_str(), BRIDGE_WORLD, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER,
                                                                           BRIDGE_WORLD);
    const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), this);
}

void GtkBridge::refuse_message(WebKitScriptMessageReply* reply, std::string_view message,
                               const std::string& why) const {
    if (refused_) refused_(std::string(message));
    refuse(reply, why);
}

gboolean GtkBridge::on_call(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<GtkBridge*>(data);
    const GCharPtr raw(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    const std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();
    // The engine does not say which frame a message came from. Only the relay that the window put
    // into the top frame's bridge world knows the token, and no page script can read that world,
    // so a message without it was sent from another frame's copy of the world.
    if (!raw || !text.starts_with(self.token_)) {
        self.refuse_message(reply, text, "the bridge answers only the app's top document");
        return TRUE;
    }
    // The relay runs only in the app's top frame, but the page may be on its way elsewhere.
    if (!self.on_app_page_()) {
        self.refuse_message(reply, text, "the bridge serves only the app's own page");
        return TRUE;
    }
    BridgeRequest request;
    try {
        request = parse_bridge_request(text.substr(self.token_.size()));
    } catch (const BridgeError& e) {
        refuse(reply, e.what());
        return TRUE;
    }
    if (find_operation(self.operations_, request.name) == nullptr) {
        refuse(reply, "no such operation: " + request.name);
        return TRUE;
    }

    auto call = std::make_shared<PendingCall>();
    call->reply.reset(webkit_script_message_reply_ref(reply));
    call->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    const bool started =
        self.runner_.start([&operations = self.operations_, request = std::move(request),
                            call]() mutable {
            try {
                call->text = run_bridge_call(operations, request);
                call->ok = true;
            } catch (...) {
                call->text = failure_text(std::current_exception());
                call->ok = false;
            }
            // The reply and the script context belong to the window loop: finish and release
            // them there.
            post_to_main([call = std::move(call)] { finish(*call); });
        });
    if (!started) refuse(reply, "too many calls at once; try again when some have ended");
    return TRUE;
}

}  // namespace parchway
