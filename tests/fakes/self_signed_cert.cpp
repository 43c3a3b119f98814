/*
 * Builds a key and a certificate in memory, signs the certificate with that same key and keeps its
 * PEM text beside the two objects. Steps passed to the checking helper end the process on failure,
 * so the caller gets no error value to handle. The fields and extensions are filled in first and
 * the signature comes after them, because it covers them.
 */
#include "fakes/self_signed_cert.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace tessaro::testing {

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fake server: cannot make its certificate (%s)\n", what);
    std::abort();
}

bool add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

SelfSignedCert make_self_signed_cert() {
    SelfSignedCert out;
    out.key.reset(EVP_EC_gen("P-256"));
    require(out.key != nullptr, "key");
    out.cert.reset(X509_new());
    X509* cert = out.cert.get();
    require(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the DER integer within 8 bytes: a first byte of 0xFF becomes 0x7F
    // and needs no zero in front.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    require(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)), "serial");
    BN_free(bn);
    // Starting an hour back tolerates a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tessaro tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, out.key.get());
    require(add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"), "names");
    require(add_extension(cert, NID_basic_constraints, "critical,CA:FALSE"), "constraints");
    require(X509_sign(cert, out.key.get(), EVP_sha256()) > 0, "signature");

    BIO* bio = BIO_new(BIO_s_mem());
    require(bio && PEM_write_bio_X509(bio, cert) == 1, "PEM");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    out.cert_pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace tessaro::testing
