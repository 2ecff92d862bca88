/*
 * Fills a bridge table with entries that unpack the page's arguments by position and forward them
 * to one shared Sync object.
 */
#include "app/bridge_sync.hpp"

#include "sync/sync.hpp"

namespace parchway {
void add_sync_operations(BridgeTable& table, Sync& sync) {
    // Assigning through operator[] replaces an entry already under that name and leaves the
    // table's other entries alone.
    table["sync_sign_in"] = [&sync](const Json& args) {
        return sync.sign_in(bridge_argument(args, 0), bridge_argument(args, 1),
                            bridge_argument(args, 2), bridge_argument(args, 3));
    };
    table["sync_account"] = [&sync](const Json&) { return sync.account(); };
    // Arguments sent with this call are ignored.
    table["sync_sign_out"] = [&sync](const Json&) { return sync.sign_out(); };
    table["sync_upload_part"] = [&sync](const Json& args) {
        return sync.upload_part(bridge_argument(args, 0), bridge_argument(args, 1));
    };
    table["sync_request"] = [&sync](const Json& args) {
        return sync.request(bridge_argument(args, 0), bridge_argument(args, 1),
                            bridge_argument(args, 2), bridge_argument(args, 3));
    };
}

}  // namespace parchway
