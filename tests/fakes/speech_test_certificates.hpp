#pragma once
// A certificate authority and a server certificate for 127.0.0.1 and localhost, made in memory
// when a test starts, so no key material lives in the repository.
#include <string>

namespace parchway::testing {

struct TestCertificates {
    std::string ca_pem;           // the authority's certificate: what the client trusts
    std::string server_cert_pem;  // signed by the authority, for IP 127.0.0.1 and DNS localhost
    std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL cannot make them.
TestCertificates make_test_certificates();

}  // namespace parchway::testing
