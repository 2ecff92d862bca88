#pragma once
// TLS for loopback fakes: an authority and a server certificate signed by it, made in memory
// when a test starts, so no key material lives in the repository. The certificate names
// 127.0.0.1 and localhost unless a test asks for other names, e.g. to show that a client
// refuses a server whose certificate is for another host.
#include <filesystem>
#include <string>
#include <string_view>

namespace parchway::testing {

// The names the server certificate carries by default, in OpenSSL's subjectAltName form.
inline constexpr std::string_view LOOPBACK_NAMES = "IP:127.0.0.1,DNS:localhost";

struct LoopbackCertificates {
    std::string ca_pem;           // the authority's certificate: what the client trusts
    std::string server_cert_pem;  // signed by the authority, for `names`
    std::string server_key_pem;
};

// `names` as in subjectAltName: "DNS:elsewhere.example,IP:10.0.0.1". Throws std::runtime_error
// when OpenSSL cannot make them.
LoopbackCertificates make_loopback_certificates(std::string_view names = LOOPBACK_NAMES);

// One certificate for `names` that is its own authority: what a client trusts and what the server
// shows are the same file.
struct SelfSignedCertificate {
    std::string cert_pem;
    std::string key_pem;
};
SelfSignedCertificate make_self_signed_certificate(std::string_view names = LOOPBACK_NAMES);
void write_self_signed_certificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key,
                                   std::string_view names = LOOPBACK_NAMES);

// The same three in files of `dir`, for servers and clients that take paths.
struct LoopbackCertificateFiles {
    std::filesystem::path authority;    // what the client trusts
    std::filesystem::path certificate;  // the server's, signed by the authority
    std::filesystem::path key;          // the server's private key
};
LoopbackCertificateFiles write_loopback_certificates(const std::filesystem::path& dir,
                                                     std::string_view names = LOOPBACK_NAMES);

// The authority's certificate in a file of its own, for clients that take a file; removed again
// when this goes.
class AuthorityFile {
public:
    explicit AuthorityFile(const std::string& ca_pem);
    ~AuthorityFile();
    AuthorityFile(const AuthorityFile&) = delete;
    AuthorityFile& operator=(const AuthorityFile&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

}  // namespace parchway::testing
