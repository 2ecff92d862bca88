#include "bridge_table.hpp"

#include "speech/api.hpp"

namespace parchway {
namespace {

// A missing trailing argument counts as absent, like a JSON null.
Json argument(const Json& args, std::size_t index) {
    if (args.is_array() && index < args.size()) return args[index];
    return nullptr;
}

}  // namespace

BridgeTable bridge_table(Api& api) {
    return {
        {"ping", [&api](const Json&) { return api.ping(); }},
        {"list_voices", [&api](const Json&) { return api.list_voices(); }},
        {"speak",
         [&api](const Json& args) {
             return api.speak(argument(args, 0), argument(args, 1), argument(args, 2));
         }},
    };
}

}  // namespace parchway
