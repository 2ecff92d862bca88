#pragma once
// The native end of the script bridge, the same on every platform. A backend hands it each
// message from the page with what it knows of the sender, and a way to post work to the window
// thread; the endpoint does the rest, in this order: the sender's origin, reading the call and
// its bounds, the lookup, running it on a worker, and the reply on the window thread.
//
// Between the page's script and the endpoint a call is "<id>:<call JSON>", and the reply is
// "<id>r<result JSON>" or "<id>e<reason>"; a backend's relay carries both unchanged, so that a
// result of megabytes is copied into the page once.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/bridge_request.hpp"
#include "app/call_runner.hpp"
#include "app/host.hpp"
#include "app/host_policy.hpp"

namespace parchway {

// Calls running at once; beyond it the page is told to try again rather than given threads.
inline constexpr std::size_t MAX_RUNNING_CALLS = 64;
// Workers ready before the first call: reading aloud keeps a few speak calls waiting on the
// network while the page makes quick calls beside them.
inline constexpr std::size_t WARM_WORKERS = 4;

// What the backend knows of where a message came from.
struct BridgeSender {
    bool top_document = false;  // sent by the relay in the window's top document, not a frame's
    std::string document;       // the address of the document the window shows
};

// The text for the page (see above), and whether it carries a result.
struct BridgeReply {
    bool ok = false;
    std::string text;
};

class BridgeEndpoint {
public:
    // Runs work on the window thread at a later turn of its loop, never in the calling thread.
    using Post = std::function<void(std::function<void()>)>;
    // Called once per message, on the window thread.
    using Reply = std::function<void(BridgeReply)>;
    // Told of each message refused before it was read, with its text (on the window thread).
    using Refused = std::function<void(const std::string& message)>;

    // `origin`: the one origin whose page may call; its texts are kept.
    BridgeEndpoint(BridgeTable operations, AppOrigin origin, Post post, Refused refused = {},
                   std::size_t limit = MAX_RUNNING_CALLS, std::size_t warm = WARM_WORKERS);
    ~BridgeEndpoint();  // waits for the calls still running
    BridgeEndpoint(const BridgeEndpoint&) = delete;
    BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

    // On the window thread: one message from the page. `reply` is called exactly once: at once
    // when the message is refused, else on a later turn of the window loop.
    void receive(std::string_view message, const BridgeSender& from, Reply reply);

    // Waits for the calls still running; their replies are then posted to the window thread.
    void wait_all() { runner_.wait_all(); }

private:
    struct Mailbox;

    std::string scheme_;
    std::string host_;
    BridgeTable operations_;
    Refused refused_;
    std::shared_ptr<Mailbox> mailbox_;
    // Last, so that it goes first: the calls use the operations and the mailbox until they end.
    CallRunner runner_;
};

// The operation the page may reach under `name`, or nullptr: names beginning with "_" are never
// offered, whatever the table holds.
const BridgeOperation* find_operation(const BridgeTable& table, const std::string& name);

// Runs the call and gives the result as JSON text. Throws BridgeError for an unknown name and
// passes on whatever the operation throws. Text that is not valid UTF-8 in the result is
// replaced rather than failing the whole result.
std::string run_bridge_call(const BridgeTable& table, const BridgeRequest& request);
// The same, appending the result's text to `out`.
void write_bridge_call(const BridgeTable& table, const BridgeRequest& request, std::string& out);

// The text a failed call rejects with: the exception's own text, or a fixed one when it has none.
std::string failure_text(std::exception_ptr error);

}  // namespace parchway
