/*
 * Turns a call's text into a checked request, runs the operation it names and gives the result as
 * JSON text. Parsing refuses a bad call with BridgeError before any operation is looked up. The
 * lookup is repeated inside the run, so a request built elsewhere meets the same name rule.
 * Whatever is thrown on the way can be turned into text for the caller at the end.
 */
#include "app/bridge_dispatch.hpp"

#include <exception>

namespace parchway {

BridgeRequest parse_bridge_request(std::string_view text) {
    if (text.size() > MAX_CALL_BYTES)
        throw BridgeError("the call is too large (" + std::to_string(text.size()) +
                          " bytes, at most " + std::to_string(MAX_CALL_BYTES) + ")");
    bool too_deep = false;
    // Deep nesting is refused while parsing: the values are later walked recursively.
    const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > static_cast<int>(MAX_CALL_DEPTH)) too_deep = true;
        return !too_deep;
    };
    Json call;
    try {
        call = Json::parse(text.begin(), text.end(), limit);
    } catch (const Json::exception&) {
        throw BridgeError("the call is not valid JSON");
    }
    // A callback that returns false only discards values and parsing goes on without an exception,
    // so the flag has to be checked here.
    if (too_deep)
        throw BridgeError("the call nests deeper than " + std::to_string(MAX_CALL_DEPTH) +
                          " levels");
    // The order matters: operator[] would insert a null member for a missing key.
    if (!call.is_object() || !call.contains("name") || !call["name"].is_string())
        throw BridgeError("the call names no operation");
    BridgeRequest request;
    request.name = call["name"].get<std::string>();
    if (call.contains("args")) {
        if (!call["args"].is_array()) throw BridgeError("the call's arguments are not a list");
        // Without "args" the request keeps its default empty array.
        request.args = std::move(call["args"]);
    }
    return request;
}

const BridgeOperation* find_operation(const BridgeTable& table, const std::string& name) {
    if (name.empty() || name.front() == '_') return nullptr;
    const auto it = table.find(name);
    // An entry holding an empty std::function counts as absent, since calling it would throw. The
    // pointer refers into the table.
    return it == table.end() || !it->second ? nullptr : &it->second;
}

std::string run_bridge_call(const BridgeTable& table, const BridgeRequest& request) {
    const BridgeOperation* operation = find_operation(table, request.name);
    if (operation == nullptr) throw BridgeError("no such operation: " + request.name);
    const Json result = (*operation)(request.args);
    return result.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string failure_text(std::exception_ptr error) {
    try {
        // Needs a non-null pointer; rethrowing is how the exception's type is recovered.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.empty() ? "the operation failed" : text;
    } catch (...) {
        return "the operation failed";
    }
}

}  // namespace parchway
