/*
 * Checks what the page asks for, keeps one signed-in account with the bodies staged for it, and
 * turns each accepted request into a WebDAV call below the account's folder. sign_in tries the
 * server first and only then changes the keyring, the account file and the state in memory. Later
 * requests get their login from credentials(), which turns to the keyring when the password is not
 * in memory yet. Parts collected by upload_part wait in _uploads, counted in _staged, until a
 * request takes them. Checks deep inside throw SyncError, and the operations that call them turn
 * it into a record through failure().
 */
#include "sync/sync.hpp"

#include <array>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/base64.hpp"
#include "sync/account_file.hpp"
#include "sync/computer_name.hpp"

namespace parchway {
namespace {

constexpr std::size_t MAX_USER = 256;
constexpr std::size_t MAX_PASSWORD = 1024;
// Measured in bytes on the text the page gave, so a Destination may grow past it once it is joined
// to the folder's address.
constexpr std::size_t MAX_HEADER_VALUE = 1024;

// Asks only for the resource type: enough to tell a WebDAV folder, and small to answer.
constexpr std::string_view PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>";

Json failure(const std::string& text) { return Json{{"error", text}}; }

// The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
std::string text_argument(const Json& value, const char* name, std::size_t max) {
    if (!value.is_string()) throw SyncError(std::string("the ") + name + " must be text");
    std::string text = value.get<std::string>();
    if (text.empty()) throw SyncError(std::string("the ") + name + " is empty");
    if (text.size() > max) throw SyncError(std::string("the ") + name + " is too long");
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and count as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw SyncError(std::string("the ") + name + " holds control characters");
    return text;
}

// The comparison is exact, so "get" does not match "GET"; header names are put in lower case
// before they come here.
bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
    for (const std::string_view s : set)
        if (value == s) return true;
    return false;
}

// "bytes=<first>-" or "bytes=<first>-<last>": one range from a known start, the only kind the
// page asks for when it fetches a large book in pieces.
bool one_byte_range(std::string_view value) {
    if (!value.starts_with("bytes=")) return false;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return false;
    // Empty text passes, which is how "bytes=500-" gets through; the caller refuses an empty first
    // number itself. The cap of 15 digits keeps the later std::stoull from overflowing.
    const auto digits = [](std::string_view text) {
        if (text.size() > 15) return false;
        for (const char c : text)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // Split at the first dash, a list of ranges fails on its own: "bytes=0-1,5-6" leaves "1,5-6"
    // as the last number, and the comma is no digit.
    const std::string_view first = value.substr(0, dash);
    const std::string_view last = value.substr(dash + 1);
    if (first.empty() || !digits(first) || !digits(last)) return false;
    // Reached only with plain digits on both sides, so std::stoull cannot throw. "bytes=0-1023"
    // passes and "bytes=5-2" does not.
    return last.empty() || std::stoull(std::string(first)) <= std::stoull(std::string(last));
}

// "Second-<n>" or "Infinite", as a LOCK asks the server to keep it.
bool lock_timeout(std::string_view value) {
    if (value == "Infinite") return true;
    if (!value.starts_with("Second-")) return false;
    value.remove_prefix(7);
    // One to ten digits: "Second-600" passes, "Second-" and "Second--1" do not.
    if (value.empty() || value.size() > 10) return false;
    for (const char c : value)
        if (c < '0' || c > '9') return false;
    return true;
}

// "<token>": a lock token as the server handed it out, one coded URL and nothing around it.
bool coded_url(std::string_view value) {
    // Three characters are the least that leaves something between the brackets: "<>" is refused.
    if (value.size() < 3 || value.front() != '<' || value.back() != '>') return false;
    value = value.substr(1, value.size() - 2);
    for (const char c : value)
        if (c == '<' || c == '>' || c == ' ' || c == '(' || c == ')') return false;
    return true;
}

// "(<token>)": a write made under the lock this computer holds, on the resource it names.
bool lock_condition(std::string_view value) {
    // Only the outer parentheses are taken off, so a list of two fails in coded_url: "(<a>) (<b>)"
    // leaves "<a>) (<b>", which has brackets inside.
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') return false;
    return coded_url(value.substr(1, value.size() - 2));
}

// `name` must be given in lower case, since only the stored header's name is lowered. The headers
// are whole "Name: value" lines, cut at the first colon for the comparison.
bool has_header(const std::vector<std::string>& headers, std::string_view name) {
    for (const std::string& header : headers)
        if (ascii_lower(header.substr(0, header.find(':'))) == name) return true;
    return false;
}

std::string decoded_part(const Json& value) {
    if (!value.is_string()) throw SyncError("the part must be Base64 text");
    // The decoder's own exception becomes a SyncError that says which argument was wrong.
    try {
        return base64_decode(value.get_ref<const std::string&>());
    } catch (const std::invalid_argument& e) {
        throw SyncError(std::string("the part: ") + e.what());
    }
}

// Depth 0 asks about the address itself and not about what lies in it, so the answer stays small
// however full the folder is.
DavCall propfind(const std::string& url) {
    return {"PROPFIND",
            url,
            {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
            std::string(PROPFIND_BODY)};
}

}  // namespace

Sync::Sync(std::filesystem::path dir, std::unique_ptr<Keyring> keyring, DavOptions options)
    : _dir(std::move(dir)), _keyring(std::move(keyring)), _options(std::move(options)) {
    if (const auto saved = read_account(_dir)) {
        try {
            // The password stays unset and the keyring is not asked here; credentials() does that
            // at the first request, so a locked or absent keyring does not hold up the start.
            _account = SignedIn{server_address(saved->server), saved->user, std::nullopt, true};
        } catch (const SyncError&) {
            // A file edited by hand into something unreadable counts as signed out.
        }
    }
}

// Reads the account it is given without locking; callers pass *_account while they hold _lock. The
// password is left out of the record.
Json Sync::account_record(const SignedIn& signed_in) const {
    Json record{{"server", signed_in.server.url()},
                {"user", signed_in.user},
                {"folder", sync_folder(signed_in.server).path},
                {"computer", computer_name()}};
    // Present only when false, so a record without it means that the keyring took the password or
    // that the account came from the file.
    if (!signed_in.remembered) record["remembered"] = false;
    return record;
}

// Everything up to the lock only checks and talks to the server, so a refused address, name or
// password leaves the account signed in before untouched.
Json Sync::sign_in(const Json& server_arg, const Json& user_arg, const Json& password_arg,
                   const Json& allow_plain_http) {
    try {
        const ServerAddress server =
            server_address(text_argument(server_arg, "server address", 4096));
        const std::string user = text_argument(user_arg, "user name", MAX_USER);
        // In HTTP Basic credentials the first ':' ends the user name, so a name that holds one
        // would be cut short.
        if (user.find(':') != std::string::npos)
            throw SyncError("the user name must not contain ':'");
        if (!password_arg.is_string() || password_arg.get_ref<const std::string&>().empty())
            throw SyncError("the password is empty");
        const std::string password = password_arg.get<std::string>();
        if (password.size() > MAX_PASSWORD) throw SyncError("the password is too long");
        if (server.scheme == "http") {
            if (!plain_http_allowed(server.host))
                throw SyncError(
                    "plain http:// is allowed only to this computer and private "
                    "networks; use an https:// address");
            // Only the JSON value true counts as consent; null or the text "true" does not.
            if (allow_plain_http != true)
                throw SyncError(
                    "plain http:// sends the password unprotected; to sign in anyway, tick "
                    "'Allow a server without HTTPS'");
        }

        const DavAccount account{sync_folder(server), user, password};
        // A copy with redirects turned off, for the checks alone: the address that gets saved must
        // be the one that answers. Ordinary requests use _options as it stands.
        DavOptions checking = _options;
        checking.max_redirects = 0;
        const HttpResponse root = dav_exchange(account, propfind(server.url()), checking);
        // 207 Multi-Status is how WebDAV answers a PROPFIND; an ordinary web page answering 200 is
        // refused here.
        if (root.status != 207) throw SyncError(sign_in_reason(root.status));
        // A file's properties come back as a 207 too; only a folder's resource type names a
        // collection (whatever prefix the server gives the DAV: namespace).
        if (root.body.find("collection") == std::string::npos)
            throw SyncError("the address is a file, not a WebDAV folder");
        // The folder's own state decides: 207 means it is there, 404 means it must be made, and
        // another status ends the sign-in.
        const HttpResponse folder = dav_exchange(account, propfind(account.folder.url()), checking);
        if (folder.status == 404) {
            const HttpResponse made =
                dav_exchange(account, {"MKCOL", account.folder.url(), {}, {}}, checking);
            if (made.status != 201)
                throw SyncError("cannot make the Parchway folder: " + sign_in_reason(made.status));
        } else if (folder.status != 207) {
            throw SyncError("the Parchway folder: " + sign_in_reason(folder.status));
        }

        // From here on shared state changes. The guard is held to the end of the block, so no
        // request sees the new account with the old uploads.
        const std::lock_guard guard(_lock);
        SignedIn signed_in{server, user, password, true};
        // Another account's password does not stay behind.
        if (_account && (_account->server != server || _account->user != user)) {
            // A keyring that cannot be reached does not stop the new sign-in.
            try {
                _keyring->forget(_account->server.url(), _account->user);
            } catch (const KeyringUnavailable&) {
            }
        }
        try {
            _keyring->store(server.url(), user, password);
        } catch (const KeyringUnavailable&) {
            // The password then lives only in _account, and the page learns of it through the
            // record.
            signed_in.remembered = false;
        }
        try {
            // Kept without the keyring too: the next start knows the account and asks for its
            // password alone.
            write_account(_dir, {server.url(), user});
        } catch (const std::exception& e) {
            // Undoes the store above, so that no password stays in the keyring for an account that
            // the file does not name. There is nothing to undo if the store failed.
            if (signed_in.remembered) {
                try {
                    _keyring->forget(server.url(), user);
                } catch (const KeyringUnavailable&) {
                }
            }
            throw SyncError(std::string("cannot save the account: ") + e.what());
        }
        // Replaced only after the file was written: a failed write throws above and leaves
        // _account as it was.
        _account = std::move(signed_in);
        // Bytes meant for the account before stay out of this one's folder.
        drop_uploads();
        return account_record(*_account);
    } catch (const HttpError& e) {
        // Handlers are tried in order, so this one stands before std::exception to give transport
        // errors their own wording.
        return failure(transport_reason(e));
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

// Answered from memory without asking the server or the keyring, so it also works before the
// password has been looked up.
Json Sync::account() {
    const std::lock_guard guard(_lock);
    if (!_account) return Json{{"signed_in", false}};
    return account_record(*_account);
}

Json Sync::sign_out() {
    const std::lock_guard guard(_lock);
    if (_account) {
        try {
            _keyring->forget(_account->server.url(), _account->user);
        } catch (const KeyringUnavailable&) {
            // Nothing was kept there, or nothing can be done now; the account goes regardless.
        }
    }
    // Forgotten in memory before the file is removed: if the removal fails, the page gets the
    // error but this run is signed out already.
    _account.reset();
    drop_uploads();
    try {
        remove_account(_dir);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    return Json{{"signed_in", false}};
}

// Returns copies, so the caller can use the network after the lock is released and a sign-out
// meanwhile does not disturb the call.
DavAccount Sync::credentials() {
    const std::lock_guard guard(_lock);
    if (!_account) throw SyncError("not signed in");
    // Every request looks, so that a page reloaded half-way through an upload does not leave
    // its parts in memory until the next large book.
    drop_abandoned_uploads();
    // A password found once is kept in _account, so later requests skip the keyring. A failed
    // lookup changes nothing, and the next request asks again.
    if (!_account->password) {
        std::optional<std::string> found;
        try {
            found = _keyring->lookup(_account->server.url(), _account->user);
        } catch (const KeyringUnavailable& e) {
            throw SyncError(std::string("the password cannot be read: ") + e.what() +
                            "; sign in again");
        }
        if (!found) throw SyncError("the password is no longer in the keyring; sign in again");
        _account->password = std::move(found);
    }
    return {sync_folder(_account->server), _account->user, *_account->password};
}

// The map and its byte count are emptied together; _uploads_begun stays, so that old ids are not
// handed out again.
void Sync::drop_uploads() {
    _uploads.clear();
    _staged = 0;
}

void Sync::drop_abandoned_uploads() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = _uploads.begin(); it != _uploads.end();) {
        if (now - it->second.touched >= _options.upload_idle_limit) {
            // Taken off the count before the erase, which destroys the entry. The erase returns
            // the next entry, so the iterator advances itself only when nothing was removed.
            _staged -= it->second.bytes.size();
            it = _uploads.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes _lock itself, and std::mutex is not recursive: a caller must not hold it. If the account
// changed since the request fetched its credentials, the uploads were dropped and the id is not
// found.
std::string Sync::take_upload(const Json& id) {
    const std::lock_guard guard(_lock);
    drop_abandoned_uploads();
    const auto it = id.is_string() ? _uploads.find(id.get<std::string>()) : _uploads.end();
    if (it == _uploads.end())
        throw SyncError("no such upload: it was used already, dropped or never begun");
    std::string bytes = std::move(it->second.bytes);
    // Counted from `bytes`, because the entry's own string has been moved from.
    _staged -= bytes.size();
    _uploads.erase(it);
    return bytes;
}

Json Sync::upload_part(const Json& upload_arg, const Json& part_arg) {
    try {
        if (!upload_arg.is_null() && !upload_arg.is_string())
            throw SyncError("the upload must be named by its id");
        // Decoded outside the lock: a part is megabytes.
        std::string part = decoded_part(part_arg);
        if (part.empty()) throw SyncError("the part is empty");

        const std::lock_guard guard(_lock);
        if (!_account) throw SyncError("not signed in");
        // Idle uploads go first, so that they take up neither one of the places nor room in the
        // byte limit.
        drop_abandoned_uploads();
        std::map<std::string, Upload>::iterator it;
        if (upload_arg.is_null()) {
            if (_uploads.size() >= MAX_UPLOADS)
                throw SyncError("too many uploads at once (" + std::to_string(MAX_UPLOADS) +
                                "); send one before beginning another");
            // The counter only goes up, so the id of a used or dropped upload does not come to
            // name a later one.
            const std::string id = "upload-" + std::to_string(++_uploads_begun);
            it = _uploads.emplace(id, Upload{}).first;
        } else {
            it = _uploads.find(upload_arg.get<std::string>());
            if (it == _uploads.end())
                throw SyncError("no such upload: it was used already, dropped or never begun");
        }
        // The limit holds for all staged uploads together. _staged never exceeds max_body, so the
        // subtraction cannot wrap. With a limit of 100 and 70 staged, a part of 30 fits; one of 31
        // is refused and its whole upload dropped.
        if (part.size() > _options.max_body - _staged) {
            // It can no longer be sent whole; its memory is better given back now.
            _staged -= it->second.bytes.size();
            _uploads.erase(it);
            throw SyncError("the uploads waiting to be sent would be larger than " +
                            std::to_string(_options.max_body) + " bytes");
        }
        it->second.bytes += part;
        it->second.touched = std::chrono::steady_clock::now();
        _staged += part.size();
        return Json{{"upload", it->first}, {"bytes", it->second.bytes.size()}};
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

// Form is checked first, then the account is fetched, then body and headers are put together, and
// only a complete call goes to the server.
Json Sync::request(const Json& method_arg, const Json& path_arg, const Json& headers_arg,
                   const Json& body_arg) {
    try {
        if (!method_arg.is_string()) throw SyncError("the method must be text");
        const std::string method = method_arg.get<std::string>();
        if (!one_of(method,
                    {"PROPFIND", "GET", "PUT", "DELETE", "MKCOL", "MOVE", "LOCK", "UNLOCK"}))
            throw SyncError("the method " + method + " is not one the host makes");
        if (!path_arg.is_null() && !path_arg.is_string()) throw SyncError("the path must be text");
        const std::string path =
            checked_path(path_arg.is_string() ? path_arg.get<std::string>() : "");
        if (!headers_arg.is_null() && !headers_arg.is_object())
            throw SyncError("the headers must be a record of texts");
        const bool staged = body_arg.is_object();
        if (!body_arg.is_null() && !body_arg.is_string() && !staged)
            throw SyncError("the body must be Base64 text or a staged upload");
        if (staged && method != "PUT") throw SyncError("only a PUT takes a staged upload");
        // One branch is a reference and the other a temporary, so the expression yields a new
        // string, which the reference keeps alive to the end of the block. It is empty for a null
        // body or a staged one.
        const std::string& body_text =
            body_arg.is_string() ? body_arg.get_ref<const std::string&>() : std::string();
        // Four Base64 characters stand for three bytes, so 8 characters count as 6. This stops an
        // oversized body before it is decoded; staged bytes were limited in upload_part.
        if (body_text.size() / 4 * 3 > _options.max_body)
            throw SyncError("the body is larger than " + std::to_string(_options.max_body) +
                            " bytes");

        const DavAccount account = credentials();
        DavCall call{method, joined_url(account.folder, path), {}, {}};
        if (staged) {
            // Taken before the headers are checked, so a refused header uses the bytes up too. A
            // record without "upload" passes null, which take_upload refuses.
            call.body = take_upload(body_arg.contains("upload") ? body_arg["upload"] : Json());
        } else {
            try {
                call.body = base64_decode(body_text);
            } catch (const std::invalid_argument& e) {
                throw SyncError(std::string("the body: ") + e.what());
            }
        }
        bool depth = false;
        bool destination = false;
        if (headers_arg.is_object()) {
            for (const auto& [raw_name, value] : headers_arg.items()) {
                // The lower-case name is only for comparing; the page's spelling is what goes out.
                // Since it must match a known name, it cannot bring a colon or a line break into
                // the header line.
                const std::string name = ascii_lower(raw_name);
                if (!value.is_string()) throw SyncError("the header " + raw_name + " must be text");
                std::string text = value.get<std::string>();
                if (text.size() > MAX_HEADER_VALUE)
                    throw SyncError("the header " + raw_name + " is too long");
                // A line break in a value would end this header and begin another.
                for (const char c : text)
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                        throw SyncError("the header " + raw_name + " holds control characters");
                if (name == "depth") {
                    if (method != "PROPFIND" || (text != "0" && text != "1"))
                        throw SyncError("Depth is 0 or 1, and only for PROPFIND");
                    depth = true;
                } else if (name == "destination") {
                    if (method != "MOVE") throw SyncError("Destination is only for MOVE");
                    // The page names the target relative to the folder, under the same path check
                    // as the request itself, while WebDAV is sent the full address.
                    text = joined_url(account.folder, checked_path(text));
                    destination = true;
                } else if (name == "overwrite") {
                    if (text != "T" && text != "F") throw SyncError("Overwrite is T or F");
                } else if (name == "range") {
                    if (method != "GET" || !one_byte_range(text))
                        throw SyncError(
                            "Range is one \"bytes=<first>-[<last>]\", and only for GET");
                } else if (name == "timeout") {
                    if (method != "LOCK" || !lock_timeout(text))
                        throw SyncError("Timeout is \"Second-<n>\", and only for LOCK");
                } else if (name == "lock-token") {
                    if (method != "UNLOCK" || !coded_url(text))
                        throw SyncError("Lock-Token is one \"<token>\", and only for UNLOCK");
                } else if (name == "if") {
                    // LOCK is among them because renewing a lock that is already held names its
                    // token in If.
                    if (!one_of(method, {"PUT", "DELETE", "LOCK", "UNLOCK"}) ||
                        !lock_condition(text))
                        throw SyncError("If names one lock token \"(<token>)\", for a write");
                } else if (!one_of(name, {"if-match", "if-none-match", "content-type"})) {
                    // The list is closed: Authorization or Host, for example, cannot be set by the
                    // page.
                    throw SyncError("the header " + raw_name + " is not one the page may send");
                }
                call.headers.push_back(raw_name + ": " + text);
            }
        }
        // Without it a server would list the whole tree.
        if (method == "PROPFIND" && !depth) call.headers.emplace_back("Depth: 0");
        // Needed headers are checked after the loop, because the record may hold them in any
        // order.
        if (method == "MOVE" && !destination) throw SyncError("MOVE needs a Destination");
        if (method == "UNLOCK" && !has_header(call.headers, "lock-token"))
            throw SyncError("UNLOCK needs a Lock-Token");

        // An HTTP error status such as 404 or 412 is not a failure here: it goes back in "status"
        // for the page to judge. Only a call that could not be made or completed becomes an error
        // record.
        const HttpResponse response = dav_exchange(account, std::move(call), _options);
        Json headers = Json::object();
        for (const auto& [name, value] : response.headers) {
            // A header that comes more than once is joined into one text: "a" and then "b" become
            // "a, b".
            if (headers.contains(name))
                headers[name] = headers[name].get<std::string>() + ", " + value;
            else
                headers[name] = value;
        }
        // The body may be any bytes, which JSON text cannot carry, so it travels as Base64.
        return Json{{"status", response.status},
                    {"headers", std::move(headers)},
                    {"body", base64_encode(response.body)}};
    } catch (const HttpError& e) {
        return failure(transport_reason(e));
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

}  // namespace parchway
