#pragma once
// The reader's account on a WebDAV server and the requests the page makes in its "Parchway"
// folder: the operations behind the bridge's sync_* names. One class with a lock, since bridge
// calls run on threads of their own; the network is used outside the lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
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
    // `body` is Base64 text, or {upload: id} for the bytes staged with upload_part, which the
    // request uses up whatever its outcome.
    Json request(const Json& method, const Json& path, const Json& headers, const Json& body);
    // Adds the Base64 `part` to the upload `upload`, or begins a new one when `upload` is null:
    // {upload: id, bytes: staged so far}. A body too large for one call goes up this way.
    Json upload_part(const Json& upload, const Json& part);

    // Uploads staged at once; a page that sends one body at a time needs one.
    static constexpr std::size_t MAX_UPLOADS = 4;

private:
    struct SignedIn {
        ServerAddress server;
        std::string user;
        std::optional<std::string> password;  // looked up in the keyring when first needed
        bool remembered = true;
    };

    // A body arriving in parts, kept until a request takes it.
    struct Upload {
        std::string bytes;
        std::chrono::steady_clock::time_point touched;
    };

    Json account_record(const SignedIn& signed_in) const;
    DavAccount credentials();                 // throws SyncError
    std::string take_upload(const Json& id);  // throws SyncError
    void drop_uploads();                      // under the lock
    void drop_abandoned_uploads();            // under the lock

    const std::filesystem::path _dir;
    const std::unique_ptr<Keyring> _keyring;
    const DavOptions _options;
    std::mutex _lock;
    std::optional<SignedIn> _account;
    std::map<std::string, Upload> _uploads;
    std::size_t _staged = 0;  // bytes in _uploads together, within _options.max_body
    std::uint64_t _uploads_begun = 0;
};

}  // namespace parchway
