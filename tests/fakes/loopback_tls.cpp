/*
 * Builds P-256 keys and X.509 certificates with OpenSSL and hands them out as PEM text or files.
 * Both makers go through `make_key`, `make_cert` and `pem`: an authority has to exist before the
 * server certificate, which takes its issuer name and signature from it, while a self-signed one
 * needs only its own key. The OpenSSL objects are held in smart pointers and failures are thrown
 * by `check`, so an exception frees what was made so far.
 */
#include "loopback_tls.hpp"

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace parchway::testing {
namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// `value` is in OpenSSL's configuration syntax; with no configuration given, it can't refer to a
// section of one. `X509_add_ext` adds a copy at the end (-1), so `ext` still frees its own.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// DER stores r and s without padding, so a value whose top byte is zero takes 31 bytes or fewer.
// That happens to each about once in 256 signatures, hence to one of the two about once in 128. An
// unreadable signature also counts as not full length.
bool full_length_signature(const X509* cert) {
    const ASN1_BIT_STRING* bits = nullptr;
    X509_get0_signature(&bits, nullptr, cert);
    if (bits == nullptr) return false;
    const unsigned char* der = ASN1_STRING_get0_data(bits);
    std::unique_ptr<ECDSA_SIG, Free> sig(d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(bits)));
    if (!sig) return false;
    constexpr int CURVE_BYTES = 32;  // P-256
    return BN_num_bytes(ECDSA_SIG_get0_r(sig.get())) == CURVE_BYTES &&
           BN_num_bytes(ECDSA_SIG_get0_s(sig.get())) == CURVE_BYTES;
}

enum class Role {
    authority,           // signs the server's certificate
    server,              // for `names`, signed by an authority
    self_signed_server,  // for `names`, its own authority, as `openssl req -x509` makes one
};

// `issuer` and `issuer_key` only for Role::server; the others sign themselves with `key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, Role role,
               const std::string& names = "", X509* issuer = nullptr,
               EVP_PKEY* issuer_key = nullptr) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(x, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1, "serial");
    // Valid from an hour ago, so a clock slightly behind still accepts it, until seven days
    // (604800 seconds) from now.
    check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(x), 7 * 86400) != nullptr, "not after");
    check(X509_set_pubkey(x, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(x);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "subject");
    // A self-signed certificate is its own signer, so its issuer name is copied from the subject
    // just set; the subject therefore has to come first.
    X509* signer = role == Role::server ? issuer : x;
    EVP_PKEY* signer_key = role == Role::server ? issuer_key : key;
    check(signer != nullptr && signer_key != nullptr, "issuer given");
    check(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "issuer");
    switch (role) {
    case Role::authority:
        add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    case Role::server:
        add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(x, signer, NID_subject_alt_name, names.c_str());
        add_extension(x, signer, NID_ext_key_usage, "serverAuth");
        break;
    case Role::self_signed_server:
        add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, signer, NID_subject_alt_name, names.c_str());
        break;
    }
    // Wine's crypt32 reads an ECDSA signature whose r or s is shorter than the curve's 32 bytes
    // (about one in 128) as a bad one, and the Windows clients under Wine then fail the handshake
    // with error 12157: sign again until both are full length, so no test fails by chance there.
    for (int attempt = 0;; ++attempt) {
        // Signs last, since the signature covers the fields and extensions above. ECDSA signing
        // draws a fresh random number each time, so another try gives another r and s. Attempts 0
        // to 64 may sign; if the 65th is short too, this throws.
        check(X509_sign(x, signer_key, EVP_sha256()) > 0, "signature");
        if (full_length_signature(x)) break;
        check(attempt < 64, "a full-length signature");
    }
    return cert;
}

// `write` gets a memory BIO and returns 1 on success, as OpenSSL's PEM writers do. `data` points
// into the BIO's own buffer, so the text is copied out before `bio` frees it.
template <class Write>
std::string pem(Write write) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, static_cast<void*>(&data));
    return std::string(data, static_cast<std::size_t>(size));
}

void write_pem(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, so that a failure to flush the last bytes is noticed too. A missing
    // directory also ends in the exception, since `ofstream` creates none.
    out.close();
    check(static_cast<bool>(out), "cannot write a PEM file");
}

}  // namespace

LoopbackCertificates make_loopback_certificates(std::string_view names) {
    const Key ca_key = make_key();
    const Cert ca = make_cert(ca_key.get(), "Parchway test authority", 1, Role::authority);
    const Key server_key = make_key();
    // Serial 2, because the authority's own certificate has 1 and an issuer must not use a number
    // twice.
    const Cert server = make_cert(server_key.get(), "Parchway test server", 2, Role::server,
                                  std::string(names), ca.get(), ca_key.get());
    return LoopbackCertificates{
        pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); }),
        pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); }),
        pem([&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        }),
    };
}

SelfSignedCertificate make_self_signed_certificate(std::string_view names) {
    const Key key = make_key();
    const Cert cert =
        make_cert(key.get(), "127.0.0.1", 1, Role::self_signed_server, std::string(names));
    return SelfSignedCertificate{
        pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }),
        pem([&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }),
    };
}

void write_self_signed_certificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key, std::string_view names) {
    const SelfSignedCertificate made = make_self_signed_certificate(names);
    write_pem(certificate, made.cert_pem);
    write_pem(key, made.key_pem);
}

LoopbackCertificateFiles write_loopback_certificates(const std::filesystem::path& dir,
                                                     std::string_view names) {
    const LoopbackCertificates made = make_loopback_certificates(names);
    const LoopbackCertificateFiles files{dir / "authority.pem", dir / "server-cert.pem",
                                         dir / "server-key.pem"};
    write_pem(files.authority, made.ca_pem);
    write_pem(files.certificate, made.server_cert_pem);
    write_pem(files.key, made.server_key_pem);
    return files;
}

AuthorityFile::AuthorityFile(const std::string& ca_pem) {
    std::random_device random;
    // Two random numbers in the name keep tests that run side by side from sharing a file.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("parchway-test-ca-" + std::to_string(random()) + std::to_string(random()) + ".pem");
    std::ofstream out(path);
    out << ca_pem;
    check(static_cast<bool>(out.flush()), "authority file");
    _path = path.string();
}

AuthorityFile::~AuthorityFile() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::filesystem::remove(_path, ignored);
}

}  // namespace parchway::testing
