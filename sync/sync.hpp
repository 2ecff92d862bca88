#pragma once
// The reader's account on a WebDAV server and the requests the page makes in its "Parchway"
// folder: the operations behind the bridge's sync_* names. One class with a lock, since bridge
// calls run on threads of their own; the network is used outside the lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "sync/dav_client.hpp"
#include "sync/keyring.hpp"

namespace parchway {

class Sync {
public:
    // `dir` holds "account.json"; the account found there is the one signed in.
    Sync(std::filesystem::path dir, std::unique_ptr<Keyring> keyring, DavOptions options = {});

    // Each returns a record; a failure is {error: text}, never an exception.
    Json sign_in(const Json& server, const Json& user, const Json& password,
                 const Json& allow_plain_http);
    Json account();
    Json sign_out();
    Json request(const Json& method, const Json& path, const Json& headers, const Json& body);

private:
    struct SignedIn {
        ServerAddress server;
        std::string user;
        std::optional<std::string> password;  // looked up in the keyring when first needed
        bool remembered = true;
    };

    Json account_record(const SignedIn& signed_in) const;
    DavAccount credentials();  // throws SyncError

    const std::filesystem::path _dir;
    const std::unique_ptr<Keyring> _keyring;
    const DavOptions _options;
    std::mutex _lock;
    std::optional<SignedIn> _account;
};

}  // namespace parchway
