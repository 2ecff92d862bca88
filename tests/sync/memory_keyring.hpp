/*
 * Keeps passwords in a map keyed by server and user. The entries live in KeyringEntries, outside
 * the keyring, so several MemoryKeyring objects can share them and a test can look at them or turn
 * reachable off. store, lookup and forget each take the lock first and then check reachable.
 */
#pragma once
// A keyring in memory for the account's tests, which can also play one that cannot be reached.
#include <map>
#include <mutex>
#include <utility>

#include "sync/keyring.hpp"

namespace parchway::testing {

struct KeyringEntries {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::string> entries;
    bool reachable = true;
};

class MemoryKeyring final : public Keyring {
public:
    // Only a reference is kept, so shared must outlive this keyring.
    explicit MemoryKeyring(KeyringEntries& shared) : _shared(shared) {}

    void store(const std::string& server, const std::string& user,
               const std::string& password) override {
        const std::lock_guard guard(_shared.lock);
        check();
        _shared.entries[{server, user}] = password;
    }
    std::optional<std::string> lookup(const std::string& server, const std::string& user) override {
        const std::lock_guard guard(_shared.lock);
        check();
        const auto it = _shared.entries.find({server, user});
        if (it == _shared.entries.end()) return std::nullopt;
        return it->second;
    }
    void forget(const std::string& server, const std::string& user) override {
        const std::lock_guard guard(_shared.lock);
        check();
        // Erasing a pair that is not there changes nothing.
        _shared.entries.erase({server, user});
    }

private:
    void check() const {
        if (!_shared.reachable) throw KeyringUnavailable("the keyring cannot be reached");
    }
    KeyringEntries& _shared;
};

}  // namespace parchway::testing
