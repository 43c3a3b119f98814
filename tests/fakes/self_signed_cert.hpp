#pragma once
// A certificate and key made at start for the HTTPS form of the fake server: EC P-256, valid for a
// day, for the names 127.0.0.1 and localhost, signed by itself (so a client that checks certificates
// refuses it).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tessaro::testing {

struct SelfSignedCert {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, &X509_free};
    std::string cert_pem;
};

// Fails the process when OpenSSL cannot make one: no HTTPS test can run without it.
SelfSignedCert make_self_signed_cert();

}  // namespace tessaro::testing
