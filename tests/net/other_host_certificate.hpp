#pragma once
// A certificate authority and a server certificate for names chosen by the test, made in memory
// and written as PEM files for a loopback TLS server: a certificate that is valid and trusted
// but names another host than the one the client asked for.
#include <filesystem>
#include <string>

namespace parchway::testing {

struct NamedCertificateFiles {
    std::filesystem::path authority;    // the authority's certificate: what the client trusts
    std::filesystem::path certificate;  // the server's, signed by the authority
    std::filesystem::path key;          // the server's private key
};

// Writes the three files into dir, the server's certificate carrying `alt_names` as its subject
// alternative names in OpenSSL's notation ("DNS:other.example", "IP:127.0.0.1,DNS:localhost").
// Throws std::runtime_error when OpenSSL or the disk fails.
NamedCertificateFiles make_certificate_naming(const std::filesystem::path& dir, const std::string& alt_names);

}  // namespace parchway::testing
