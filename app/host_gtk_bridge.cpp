#include "app/host_gtk_bridge.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/bridge_script.hpp"
#include "app/host_gtk_glib.hpp"
#include "base/random_id.hpp"

namespace parchway {
namespace {

// The name of the native message handler and of the script world that alone can reach it.
constexpr const char* BRIDGE_HANDLER = "parchway";
constexpr const char* BRIDGE_WORLD = "parchway-bridge";

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept {
        webkit_script_message_reply_unref(reply);
    }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};

struct BytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

// What the engine needs to answer one call; made, used and released on the window loop.
struct EngineReply {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;

    // Every reply is a string for the relay to pass on; the page's script reads the outcome from
    // it. The text goes to the engine without a copy of ours.
    void send(std::string text) const {
        auto* owned = new std::string(std::move(text));
        const std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(),
            [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
        const GObjectPtr<JSCValue> value(
            jsc_value_new_string_from_bytes(context.get(), bytes.get()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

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

}  // namespace

std::string bridge_relay_script(std::string_view token) {
    std::string script = R"JS((() => {
  'use strict';
  const token = '@TOKEN@';
  // Only the top document relays; a copy of this world in a frame has nothing to say.
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.parchway;
  if (!handler) return;
  // Taken now, before the page has any markup: the document answers for its named elements
  // first, so a book's <img name=dispatchEvent> shown in the page would be doc.dispatchEvent.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const post = handler.postMessage.bind(handler);
  const exec = RegExp.prototype.exec;
  const answer = (text) => {
    dispatch.call(doc, new Custom('parchway-bridge-reply', { detail: text }));
  };
  const head = /^([0-9]+):/;
  listen.call(doc, 'parchway-bridge-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const match = exec.call(head, text);
    if (!match) return;
    const id = match[1];
    // The host's reply is already what the page reads; it is passed on as it is.
    post(token + text).then(
      (reply) => answer(typeof reply === 'string' ? reply : id + 'e' + 'the host did not answer'),
      (error) => answer(id + 'e' + String((error && error.message) || error)));
  });
})();
)JS";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

GtkBridge::GtkBridge(BridgeTable operations, AppOrigin origin,
                     std::function<std::string()> document, BridgeEndpoint::Refused refused)
    : operations_(std::move(operations)),
      origin_(origin),
      document_(std::move(document)),
      refused_(std::move(refused)),
      token_(random_hex_id(16)) {}

void GtkBridge::attach(WebKitUserContentManager* manager, BridgeTable extra,
                       const std::string& probe) {
    for (auto& [name, operation] : extra) operations_.insert_or_assign(name, std::move(operation));
    endpoint_ =
        std::make_unique<BridgeEndpoint>(std::move(operations_), origin_, post_to_main, refused_);

    // Only documents of the app's own origin get the bridge, and only in the top frame.
    const std::string pattern =
        std::string(origin_.scheme) + "://" + std::string(origin_.host) + "/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    add_script(manager, BRIDGE_PAGE_SCRIPT, nullptr, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow);
    add_script(manager, bridge_relay_script(token_).c_str(), BRIDGE_WORLD,
               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, allow);
    if (!probe.empty())
        add_script(manager, probe.c_str(), BRIDGE_WORLD, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                   nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER,
                                                                           BRIDGE_WORLD);
    const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), this);
}

gboolean GtkBridge::on_call(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<GtkBridge*>(data);
    const GCharPtr raw(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    std::string_view text = raw ? std::string_view(raw.get()) : std::string_view();
    // The engine does not say which frame a message came from. Only the relay that the window put
    // into the top frame's bridge world knows the token, and no page script can read that world,
    // so a message without it was sent from another frame's copy of the world.
    BridgeSender from;
    from.top_document = raw && text.starts_with(self.token_);
    if (from.top_document) text.remove_prefix(self.token_.size());
    from.document = self.document_();
    auto engine = std::make_shared<EngineReply>();
    engine->reply.reset(webkit_script_message_reply_ref(reply));
    engine->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    self.endpoint_->receive(text, from,
                            [engine](BridgeReply answer) { engine->send(std::move(answer.text)); });
    return TRUE;
}

}  // namespace parchway
