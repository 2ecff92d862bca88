#pragma once
// The page's side of the sync operations in a test: the bridge table the program builds, over a
// Sync with the keyring under test, reaching loopback servers without the machine's proxy.
#include <filesystem>
#include <memory>
#include <utility>

#include "app/bridge_sync.hpp"
#include "sync/sync.hpp"

namespace parchway::testing {

struct SyncPage {
    SyncPage(const std::filesystem::path& dir, std::unique_ptr<Keyring> keyring)
        : sync(dir, std::move(keyring), no_proxy()) {
        add_sync_operations(table, sync);
    }
    // The machine's own proxy settings, whatever they are, stay out of a loopback test.
    static DavOptions no_proxy() {
        DavOptions options;
        options.proxy = "";
        return options;
    }
    Sync sync;
    BridgeTable table;
};

}  // namespace parchway::testing
