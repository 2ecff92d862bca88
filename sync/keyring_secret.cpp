// The keyring on Linux: the Secret Service through libsecret. The only file that knows it.
#include <libsecret/secret.h>

#include <memory>

#include "sync/keyring.hpp"

namespace parchway {
namespace {

// Built on first use and kept for the whole run, so the returned pointer stays valid. Storing,
// lookup and clearing share it, because an entry is found again only under the same schema and
// attribute names.
const SecretSchema* account_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.parchway.Account";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry without a name ends the attribute list.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct SecretDeleter {
    // secret_password_free wipes the memory before freeing it.
    void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretPtr = std::unique_ptr<gchar, SecretDeleter>;

// Takes ownership of raw, which may be null. The message is copied into the exception before
// unwinding frees the error.
[[noreturn]] void unavailable(const char* what, GError* raw) {
    const ErrorPtr error(raw);
    throw KeyringUnavailable(std::string("the keyring cannot ") + what + ": " +
                             (error ? error->message : "no reason given"));
}

class SecretServiceKeyring final : public Keyring {
public:
    void store(const std::string& server, const std::string& user,
               const std::string& password) override {
        // GLib expects the error pointer to be null before the call and sets it only on failure.
        GError* error = nullptr;
        const std::string label = "Parchway: " + user + " on " + server;
        // The attributes are name and value pairs closed by a nullptr; the earlier nullptr means
        // no cancellable. Storing again for the same server and user replaces the password instead
        // of adding an entry.
        const gboolean ok = secret_password_store_sync(
            account_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
            &error, "server", server.c_str(), "user", user.c_str(), nullptr);
        if (!ok || error) unavailable("keep the password", error);
    }

    std::optional<std::string> lookup(const std::string& server, const std::string& user) override {
        GError* error = nullptr;
        const SecretPtr found(secret_password_lookup_sync(account_schema(), nullptr, &error,
                                                          "server", server.c_str(), "user",
                                                          user.c_str(), nullptr));
        // The error is checked first because a null result alone only means that no entry matches.
        if (error) unavailable("be read", error);
        if (!found) return std::nullopt;
        return std::string(found.get());
    }

    void forget(const std::string& server, const std::string& user) override {
        GError* error = nullptr;
        secret_password_clear_sync(account_schema(), nullptr, &error, "server", server.c_str(),
                                   "user", user.c_str(), nullptr);
        // The call's return value is not used: false can also mean that there was nothing to
        // remove, which is no failure here.
        if (error) unavailable("forget the password", error);
    }
};

}  // namespace

std::unique_ptr<Keyring> secret_service_keyring() {
    return std::make_unique<SecretServiceKeyring>();
}

}  // namespace parchway
