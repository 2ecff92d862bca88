// The loopback certificates as the clients read them: OpenSSL verifies them for the names the
// fakes answer to, and every ECDSA signature has the full-length integers Wine's crypt32 needs.
#include "tests/fakes/loopback_tls.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

using parchway::testing::make_loopback_certificates;
using parchway::testing::make_self_signed_certificate;

struct Free {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
using Cert = std::unique_ptr<X509, Free>;

Cert read_pem(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The lengths of r and s without DER's sign byte, read straight from the signature's
// SEQUENCE { INTEGER r, INTEGER s }; -1 when it is not that shape.
std::vector<int> integer_lengths(const X509* cert) {
    const ASN1_BIT_STRING* bits = nullptr;
    X509_get0_signature(&bits, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(bits);
    const auto size = static_cast<std::size_t>(ASN1_STRING_length(bits));
    // A P-256 signature stays below 128 bytes, so every length is one byte.
    if (size < 2 || der[0] != 0x30 || der[1] != size - 2) return {-1};
    std::vector<int> lengths;
    for (std::size_t at = 2; at < size;) {
        if (der[at] != 0x02 || at + 2 > size) return {-1};
        const std::size_t length = der[at + 1];
        if (length == 0 || at + 2 + length > size) return {-1};
        const bool sign_byte = der[at + 2] == 0x00;
        lengths.push_back(static_cast<int>(length) - (sign_byte ? 1 : 0));
        at += 2 + length;
    }
    return lengths;
}

// About one signature in 128 comes out short by chance; a few hundred make a short one all but
// certain when nothing prevents it.
TEST(LoopbackCertificates, EverySignatureHasFullLengthIntegers) {
    for (int round = 0; round < 300; ++round) {
        const auto chain = make_loopback_certificates();
        const auto alone = make_self_signed_certificate();
        for (const std::string* pem : {&chain.ca_pem, &chain.server_cert_pem, &alone.cert_pem}) {
            const Cert cert = read_pem(*pem);
            ASSERT_TRUE(cert);
            ASSERT_EQ(integer_lengths(cert.get()), (std::vector<int>{32, 32}))
                << "round " << round << "\n"
                << *pem;
        }
    }
}

// What a client checks: the chain up to what it trusts, made for a TLS server, and the name.
TEST(LoopbackCertificates, ClientsAcceptThemForTheNamesTheyCarry) {
    const auto chain = make_loopback_certificates();
    const auto alone = make_self_signed_certificate();
    const auto elsewhere = make_loopback_certificates("DNS:elsewhere.example");
    struct Case {
        const char* name;
        std::string trusted;
        std::string shown;
        const char* host;  // a name, or an address when it starts with a digit
        bool accepted;
    };
    const Case cases[] = {
        {"chain, by name", chain.ca_pem, chain.server_cert_pem, "localhost", true},
        {"chain, by address", chain.ca_pem, chain.server_cert_pem, "127.0.0.1", true},
        {"chain, another name", chain.ca_pem, chain.server_cert_pem, "example.org", false},
        {"chain, other names asked for", elsewhere.ca_pem, elsewhere.server_cert_pem,
         "elsewhere.example", true},
        {"chain, other names, loopback", elsewhere.ca_pem, elsewhere.server_cert_pem, "localhost",
         false},
        {"chain, another authority", alone.cert_pem, chain.server_cert_pem, "localhost", false},
        {"self-signed, by name", alone.cert_pem, alone.cert_pem, "localhost", true},
        {"self-signed, by address", alone.cert_pem, alone.cert_pem, "127.0.0.1", true},
        {"self-signed, untrusted", chain.ca_pem, alone.cert_pem, "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cert trusted = read_pem(c.trusted);
        const Cert shown = read_pem(c.shown);
        ASSERT_TRUE(trusted && shown);
        std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
        ASSERT_EQ(X509_STORE_add_cert(store.get(), trusted.get()), 1);
        std::unique_ptr<X509_STORE_CTX, Free> ctx(X509_STORE_CTX_new());
        ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), shown.get(), nullptr), 1);
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        const bool address = c.host[0] >= '0' && c.host[0] <= '9';
        if (address) {
            X509_VERIFY_PARAM_set1_ip_asc(param, c.host);
        } else {
            X509_VERIFY_PARAM_set1_host(param, c.host, 0);
        }
        const bool verified = X509_verify_cert(ctx.get()) == 1;
        EXPECT_EQ(verified, c.accepted)
            << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    }
}

}  // namespace
