#pragma once
// Where the account's password is kept between runs: the system's keyring. An interface, so
// that the account works the same with a keyring that is not there (then the password lives
// in memory for this run only) and so that each system brings its own store.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace parchway {

// The keyring cannot be reached or refused the operation.
class KeyringUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Keyring {
public:
    virtual ~Keyring() = default;
    // Each throws KeyringUnavailable.
    virtual void store(const std::string& server, const std::string& user,
                       const std::string& password) = 0;
    virtual std::optional<std::string> lookup(const std::string& server,
                                              const std::string& user) = 0;
    virtual void forget(const std::string& server, const std::string& user) = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret: one entry per account, found
// by the attributes "server" and "user" under the schema "org.parchway.Account".
std::unique_ptr<Keyring> secret_service_keyring();

// Windows' credential store (Credential Manager): one generic credential per account, named
// "Parchway:<user>@<server>" and kept on this computer for this user.
std::unique_ptr<Keyring> windows_credential_keyring();

}  // namespace parchway
