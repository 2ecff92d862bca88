// The keyring on Windows: the user's credential store (Credential Manager). The only file that
// knows it. One generic credential per account, kept on this computer for this user only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/wide_text.hpp"
#include "sync/keyring.hpp"

namespace parchway {
namespace {

// What Windows 7 and later keep of a credential's secret. MinGW's header still has the older
// 512 bytes, which would turn away a password of 257 characters.
constexpr std::size_t MAX_SECRET_BYTES = 5 * 512;

// The system's words for an error with its number, which is what a support answer asks.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = narrow({buffer, n});
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    const std::string number = "error " + std::to_string(code);
    return text.empty() ? number : text + " (" + number + ")";
}

[[noreturn]] void unavailable(const char* what, DWORD code) {
    throw KeyringUnavailable(std::string("the credential store cannot ") + what + ": " +
                             system_text(code));
}

// The user name written so that the first '@' of the target ends it, whatever the name holds.
std::string escaped_user(const std::string& user) {
    std::string out;
    for (const char c : user) {
        if (c == '%') out += "%25";
        else if (c == '@')
            out += "%40";
        else
            out += c;
    }
    return out;
}

// "Parchway:al@https://cloud.example/dav/": what Credential Manager lists, telling the reader
// whose entry it is and for which account.
std::wstring target_of(const std::string& server, const std::string& user) {
    const std::wstring target = wide("Parchway:" + escaped_user(user) + "@" + server);
    if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
        throw KeyringUnavailable(
            "the credential store cannot keep the password: the server's "
            "address is too long for an entry's name");
    return target;
}

// The password's wide copy is wiped when it goes, as the store's own copies are.
struct WipedText {
    std::wstring text;
    ~WipedText() { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
};

struct CredentialFree {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

class CredentialStoreKeyring final : public Keyring {
public:
    void store(const std::string& server, const std::string& user,
               const std::string& password) override {
        std::wstring target = target_of(server, user);
        std::wstring name = wide(user);
        std::wstring comment = L"Parchway's sign-in to the library server";
        // Kept as UTF-16, as the system's own tools keep a generic credential's password.
        WipedText secret{wide(password)};
        const std::size_t bytes = secret.text.size() * sizeof(wchar_t);
        if (bytes > MAX_SECRET_BYTES)
            throw KeyringUnavailable(
                "the credential store cannot keep the password: it is longer than " +
                std::to_string(MAX_SECRET_BYTES / sizeof(wchar_t)) + " characters");
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(bytes);
        credential.CredentialBlob = reinterpret_cast<BYTE*>(secret.text.data());
        // On this computer for this user; it does not roam with a domain profile.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = name.data();
        if (!CredWriteW(&credential, 0)) unavailable("keep the password", GetLastError());
    }

    std::optional<std::string> lookup(const std::string& server, const std::string& user) override {
        const std::wstring target = target_of(server, user);
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::nullopt;
            unavailable("be read", code);
        }
        const std::unique_ptr<CREDENTIALW, CredentialFree> found(raw);
        if (found->CredentialBlobSize % sizeof(wchar_t) != 0)
            throw KeyringUnavailable("the credential store cannot be read: the entry " +
                                     narrow(target) + " was not written by Parchway");
        WipedText secret{std::wstring(reinterpret_cast<const wchar_t*>(found->CredentialBlob),
                                      found->CredentialBlobSize / sizeof(wchar_t))};
        SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
        return narrow(secret.text);
    }

    void forget(const std::string& server, const std::string& user) override {
        const std::wstring target = target_of(server, user);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NOT_FOUND) unavailable("forget the password", code);
        }
    }
};

}  // namespace

std::unique_ptr<Keyring> windows_credential_keyring() {
    return std::make_unique<CredentialStoreKeyring>();
}

}  // namespace parchway
