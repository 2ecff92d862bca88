#pragma once
// Ed25519 key pairs made at test time, and pages signed with them the way the page build signs:
// one line "<!-- parchway-signature ed25519 BASE64 -->" just before the closing "</html>", over
// the page without it.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace parchway::testing {

class TestKey {
public:
    TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("no Ed25519 key could be made");
    }
    // A key that exists already, such as the one a build was signed with.
    explicit TestKey(std::string_view private_pem) : key_(nullptr, EVP_PKEY_free) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> in(
            BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), BIO_free);
        key_.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
        if (!key_) throw std::runtime_error("not a private key in PEM form");
    }

    std::string public_pem() const {
        return pem([this](BIO* out) { return PEM_write_bio_PUBKEY(out, key_.get()); });
    }
    std::string private_pem() const {
        return pem([this](BIO* out) {
            return PEM_write_bio_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
    }

    // The page with its signature line inserted at the start of the line of its last "</html>".
    std::string sign(std::string_view page) const {
        const std::size_t close = page.rfind("</html>");
        if (close == std::string_view::npos) throw std::invalid_argument("the page has no </html>");
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length,
                           reinterpret_cast<const unsigned char*>(page.data()), page.size()) != 1)
            throw std::runtime_error("the page could not be signed");
        unsigned char text[89];
        EVP_EncodeBlock(text, signature, static_cast<int>(length));
        return std::string(page.substr(0, close)) + "<!-- parchway-signature ed25519 " +
               reinterpret_cast<const char*>(text) + " -->\n" + std::string(page.substr(close));
    }

private:
    template <typename Write>
    static std::string pem(Write write) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
        if (!out || write(out.get()) != 1) throw std::runtime_error("the key could not be written");
        char* data = nullptr;
        const long size = BIO_get_mem_data(out.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace parchway::testing
