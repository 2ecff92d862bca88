/*
 * Builds a self-signed authority and a server certificate signed by it, each with its own P-256
 * key, then writes them as PEM files. OpenSSL results pass through require, which turns a failure
 * into an exception, while the smart pointers free what was already made. Writing starts after
 * both certificates are complete, so an OpenSSL failure while building them leaves no files
 * behind.
 */
#include "tests/net/other_host_certificate.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace parchway::testing {
namespace {

// One deleter serves every OpenSSL type here by overload. unique_ptr does not call it for a null
// pointer, so fclose never receives one when fopen failed.
struct OpenSslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using CertPtr = std::unique_ptr<X509, OpenSslFree>;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("certificate for another host: " + what);
}

KeyPtr new_key() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "no key");
    return key;
}

void extend(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // The context lets OpenSSL look up subject and issuer while it parses the textual value.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, OpenSslFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    // X509_add_ext stores a copy, so ext still owns its object and frees it; -1 appends after the
    // extensions already there.
    require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension " + value);
}

// A certificate for `key`, signed by `issuer` (itself when null) with `issuer_key`.
CertPtr new_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key,
                        const std::string& alt_names) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "no certificate");
    X509* x = cert.get();
    // The version field counts from zero: 2 means X.509 v3, which extensions require. Validity
    // starts an hour ago, so a slightly slow clock still accepts the certificate.
    require(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400) != nullptr && X509_set_pubkey(x, key) == 1,
            "fields");
    require(X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1,
            "subject");
    // A null issuer makes the certificate its own signer. Its subject must be set by now, because
    // the issuer name is copied from it.
    X509* signer = issuer != nullptr ? issuer : x;
    require(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "issuer");
    if (issuer == nullptr) {
        extend(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        extend(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        extend(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        extend(x, signer, NID_subject_alt_name, alt_names);
        extend(x, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all the fields and extensions above. The
    // call returns the signature's length, hence the test for more than zero.
    require(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signature");
    return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& path, Write write) {
    std::unique_ptr<std::FILE, OpenSslFree> file(std::fopen(path.string().c_str(), "wb"));
    require(file != nullptr, "cannot write " + path.string());
    require(write(file.get()) == 1, "cannot write PEM to " + path.string());
}

}  // namespace

NamedCertificateFiles make_certificate_naming(const std::filesystem::path& dir, const std::string& alt_names) {
    const KeyPtr authority_key = new_key();
    const CertPtr authority =
        new_certificate(authority_key.get(), "Parchway test authority", 1, nullptr, authority_key.get(), {});
    const KeyPtr server_key = new_key();
    // The common name says the same as the alternative names would not: clients ignore it when
    // alternative names are present, so it cannot make a wrong name pass.
    const CertPtr server =
        new_certificate(server_key.get(), "127.0.0.1", 2, authority.get(), authority_key.get(), alt_names);

    const NamedCertificateFiles files{dir / "authority.pem", dir / "server-cert.pem", dir / "server-key.pem"};
    write_pem(files.authority, [&](std::FILE* f) { return PEM_write_X509(f, authority.get()); });
    write_pem(files.certificate, [&](std::FILE* f) { return PEM_write_X509(f, server.get()); });
    write_pem(files.key, [&](std::FILE* f) {
        // With no cipher and no passphrase the key is written unencrypted, so a server can load it
        // without a prompt.
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

}  // namespace parchway::testing
