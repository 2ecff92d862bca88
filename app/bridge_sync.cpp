#include "app/bridge_sync.hpp"

#include "sync/sync.hpp"

namespace parchway {
namespace {

// A missing trailing argument counts as absent, like a JSON null.
Json argument(const Json& args, std::size_t index) {
    if (args.is_array() && index < args.size()) return args[index];
    return nullptr;
}

}  // namespace

void add_sync_operations(BridgeTable& table, Sync& sync) {
    table["sync_sign_in"] = [&sync](const Json& args) {
        return sync.sign_in(argument(args, 0), argument(args, 1), argument(args, 2),
                            argument(args, 3));
    };
    table["sync_account"] = [&sync](const Json&) { return sync.account(); };
    table["sync_sign_out"] = [&sync](const Json&) { return sync.sign_out(); };
    table["sync_upload_part"] = [&sync](const Json& args) {
        return sync.upload_part(argument(args, 0), argument(args, 1));
    };
    table["sync_request"] = [&sync](const Json& args) {
        return sync.request(argument(args, 0), argument(args, 1), argument(args, 2),
                            argument(args, 3));
    };
}

}  // namespace parchway
