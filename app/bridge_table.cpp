/*
 * Builds a new table whose entries forward the page's calls to one Api, held by reference, so it
 * must outlive the table.
 */
#include "bridge_table.hpp"

#include "speech/api.hpp"

namespace parchway {
BridgeTable bridge_table(Api& api) {
    return {
        {"ping", [&api](const Json&) { return api.ping(); }},
        {"list_voices", [&api](const Json&) { return api.list_voices(); }},
        {"speak",
         [&api](const Json& args) {
             return api.speak(bridge_argument(args, 0), bridge_argument(args, 1),
                              bridge_argument(args, 2));
         }},
    };
}

}  // namespace parchway
