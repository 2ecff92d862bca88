/*
 * Hashes a whole buffer in one go through a CNG provider and hash object that live only for the
 * call.
 */
#include "base/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace parchway {
namespace {

// Negative NTSTATUS values are warnings and errors.
bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("SHA-256 is not available");
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The chain stops at the first failure, and `hash` stays null if it was never created.
    const bool ok =
        succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(bytes.size()), 0)) &&
        succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Both handles are released before the throw, the hash ahead of its provider.
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) throw std::runtime_error("SHA-256 is not available");
    return digest;
}

}  // namespace parchway
