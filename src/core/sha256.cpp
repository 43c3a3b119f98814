/*
 * Hashes bytes with OpenSSL and returns the digest as hexadecimal text.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include "core/encoding.hpp"

namespace tessaro {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    // Encodes only the n bytes written, not the whole buffer.
    return encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace tessaro
