#include "app/bridge_endpoint.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace parchway {
namespace {

// The page numbers its calls from 1; more digits than a safe integer has are no id of its.
constexpr std::size_t MAX_ID_DIGITS = 16;

// The id at the head of "<id>:<call>", or nothing.
std::optional<std::string_view> id_of(std::string_view message) {
    const auto colon = message.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > MAX_ID_DIGITS) return std::nullopt;
    const auto id = message.substr(0, colon);
    for (const char c : id)
        if (c < '0' || c > '9') return std::nullopt;
    return id;
}

using Serializer = nlohmann::detail::serializer<Json>;

// Text that JSON carries as it is: no quote, backslash or control character, and nothing beyond
// ASCII, whose UTF-8 the serializer checks. Read to the end without stopping early, so that the
// compiler can look at many bytes at a time: a megabyte of audio as Base64 is all plain.
bool is_plain(std::string_view text) {
    bool escaped = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        escaped |= (byte < 0x20) | (byte >= 0x80) | (byte == '"') | (byte == '\\');
    }
    return !escaped;
}

void write_string(const std::string& text, Serializer& writer, std::string& out) {
    if (!is_plain(text)) return writer.dump(Json(text), false, false, 0);
    out.reserve(out.size() + text.size() + 2);
    out.append(1, '"').append(text).append(1, '"');
}

// Compact JSON text as the serializer writes it, with plain strings copied whole rather than
// looked at byte by byte; everything else is the serializer's.
void write_json(const Json& value, Serializer& writer, std::string& out) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            write_string(key, writer, out);
            out += ':';
            write_json(member, writer, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            if (!first) out += ',';
            first = false;
            write_json(element, writer, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        return write_string(value.get_ref<const Json::string_t&>(), writer, out);
    default: return writer.dump(value, false, false, 0);
    }
}

BridgeReply refusal(std::string_view id, std::string_view why) {
    std::string text;
    text.reserve(id.size() + 1 + why.size());
    text.append(id).append(1, 'e').append(why);
    return BridgeReply{false, std::move(text)};
}

}  // namespace

// Replies finished on the workers, waiting for the window thread. One turn of the window loop
// hands over all that have gathered: a burst of calls costs one wake-up of the loop per batch,
// not one per call.
struct BridgeEndpoint::Mailbox {
    Post post;
    std::mutex mutex;
    std::vector<std::pair<Reply, BridgeReply>> finished;

    void deliver(Reply reply, BridgeReply answer, const std::shared_ptr<Mailbox>& self) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = finished.empty();
            finished.emplace_back(std::move(reply), std::move(answer));
        }
        if (first) post([self] { self->drain(); });
    }

    void drain() {
        std::vector<std::pair<Reply, BridgeReply>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(finished);
        }
        // The replies (and what they hold of the engine) end here, on the window thread.
        for (auto& [reply, answer] : batch) reply(std::move(answer));
    }
};

BridgeEndpoint::BridgeEndpoint(BridgeTable operations, AppOrigin origin, Post post, Refused refused,
                               std::size_t limit, std::size_t warm)
    : scheme_(origin.scheme),
      host_(origin.host),
      operations_(std::move(operations)),
      refused_(std::move(refused)),
      mailbox_(std::make_shared<Mailbox>()),
      runner_(limit, warm) {
    mailbox_->post = std::move(post);
}

BridgeEndpoint::~BridgeEndpoint() { runner_.wait_all(); }

void BridgeEndpoint::receive(std::string_view message, const BridgeSender& from, Reply reply) {
    // 1. Who sent it. Frames never get the bridge; the backend tells a frame's message by its
    // engine's means. The top document may be on its way to another page.
    const auto refuse_unread = [&](std::string_view why) {
        if (refused_) refused_(std::string(message));
        reply(refusal({}, why));
    };
    if (!from.top_document) return refuse_unread("the bridge answers only the app's top document");
    if (!is_app_uri(from.document, AppOrigin{scheme_, host_}))
        return refuse_unread("the bridge serves only the app's own page");

    // 2. What it asks: the page's id for the reply, the call within its bounds.
    const auto id = id_of(message);
    if (!id) return reply(refusal({}, "the call carries no id"));
    BridgeRequest request;
    try {
        request = parse_bridge_request(message.substr(id->size() + 1));
    } catch (const BridgeError& e) {
        return reply(refusal(*id, e.what()));
    }

    // 3. Which operation: never one whose name begins with "_".
    if (find_operation(operations_, request.name) == nullptr)
        return reply(refusal(*id, "no such operation: " + request.name));

    // 4. Run it on a worker, never on the window thread, and reply on the window thread.
    const bool started =
        runner_.start([this, id = std::string(*id), request = std::move(request), reply]() mutable {
            BridgeReply answer;
            try {
                // The result is written straight after the head: a megabyte of audio is not copied
                // once more to put the id before it.
                answer.text = id + 'r';
                write_bridge_call(operations_, request, answer.text);
                answer.ok = true;
            } catch (...) {
                answer = refusal(id, failure_text(std::current_exception()));
            }
            mailbox_->deliver(std::move(reply), std::move(answer), mailbox_);
        });
    if (!started) reply(refusal(*id, "too many calls at once; try again when some have ended"));
}

const BridgeOperation* find_operation(const BridgeTable& table, const std::string& name) {
    if (name.empty() || name.front() == '_') return nullptr;
    const auto it = table.find(name);
    return it == table.end() || !it->second ? nullptr : &it->second;
}

void write_bridge_call(const BridgeTable& table, const BridgeRequest& request, std::string& out) {
    const BridgeOperation* operation = find_operation(table, request.name);
    if (operation == nullptr) throw BridgeError("no such operation: " + request.name);
    const Json result = (*operation)(request.args);
    Serializer writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                      Json::error_handler_t::replace);
    write_json(result, writer, out);
}

std::string run_bridge_call(const BridgeTable& table, const BridgeRequest& request) {
    std::string text;
    write_bridge_call(table, request, text);
    return text;
}

std::string failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.empty() ? "the operation failed" : text;
    } catch (...) {
        return "the operation failed";
    }
}

}  // namespace parchway
