#include "page/signature_check.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace parchway {
namespace {

EVP_PKEY* key_of(const std::shared_ptr<void>& key) { return static_cast<EVP_PKEY*>(key.get()); }

// Padded Base64 of an Ed25519 signature into its 64 bytes; empty when it is not that.
std::vector<unsigned char> decode_signature(std::string_view text) {
    if (text.size() != SIGNATURE_TEXT_LENGTH) return {};
    std::vector<unsigned char> bytes(SIGNATURE_TEXT_LENGTH / 4 * 3);
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as zero bytes; two "=" end an Ed25519 signature.
    if (length != static_cast<int>(bytes.size())) return {};
    bytes.resize(bytes.size() - 2);
    return bytes;
}

}  // namespace

PageSignatureCheck::PageSignatureCheck(std::string_view public_key_pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
    EVP_PKEY* key = pem ? PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr) : nullptr;
    if (key == nullptr)
        throw std::invalid_argument("the publisher's key is not a public key in PEM form");
    key_.reset(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519)
        throw std::invalid_argument("the publisher's key is not an Ed25519 key");
}

std::optional<std::string> PageSignatureCheck::problem(std::string_view text) const {
    const auto signed_text = split_signed_page(text);
    if (!signed_text) return "it carries no publisher's signature";
    const std::vector<unsigned char> signature = decode_signature(signed_text->signature);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so the digest is left to the key (nullptr).
    const bool valid =
        signature.size() == 64 && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_of(key_)) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(signed_text->message.data()),
                         signed_text->message.size()) == 1;
    if (!valid) {
        ERR_clear_error();  // a refused signature is an answer here, not an error to keep
        return "its signature does not match its text";
    }
    return std::nullopt;
}

PageCheck PageSignatureCheck::as_page_check() const {
    return [check = *this](std::string_view text) { return check.problem(text); };
}

}  // namespace parchway
