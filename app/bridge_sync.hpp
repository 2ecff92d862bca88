#pragma once
#include "app/host.hpp"

namespace parchway {
class Sync;

// Adds the operations of `sync` that the page may call: sync_sign_in, sync_account,
// sync_sign_out, sync_upload_part and sync_request. `sync` must outlive the table.
void add_sync_operations(BridgeTable& table, Sync& sync);

}  // namespace parchway
