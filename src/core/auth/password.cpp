/*
 * Creates and checks bcrypt hashes through the system crypt library. hash_password and
 * verify_password hand copies of their arguments to run_blocking, whose job calls the matching
 * _now function; that function does the work on the calling thread. Each call has its own
 * crypt_data, so concurrent calls share no state.
 */
#include "core/auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "core/blocking.hpp"

namespace tessaro::auth {

namespace {

// The 60 characters are "$2b$12$" (7), the salt (22) and the digest (31); only the length and the
// prefix are tested here.
bool is_bcrypt(std::string_view h) {
    return h.size() == 60 && h[0] == '$' && h[1] == '2' && (h[2] == 'a' || h[2] == 'b' || h[2] == 'x' || h[2] == 'y') &&
           h[3] == '$';
}

}  // namespace

bool is_bcrypt_hash(std::string_view stored_hash) { return is_bcrypt(stored_hash); }

std::optional<std::string> hash_password_now(std::string_view password, int cost) {
    // A NUL would end the C string early and silently shorten the password.
    if (password.find('\0') != std::string_view::npos) return std::nullopt;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With a null random source the library draws the salt's entropy itself; a cost outside
    // bcrypt's range makes this fail, giving none.
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt)) return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string pw(password);
    const char* out = crypt_r(pw.c_str(), salt, data.get());
    if (!out || out[0] == '*') return std::nullopt;
    return std::string(out);
}

bool verify_password_now(std::string_view password, std::string_view stored_hash) {
    if (!is_bcrypt(stored_hash) || password.find('\0') != std::string_view::npos) return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    std::string pw(password), setting(stored_hash);
    const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
    // A failure token such as "*0" is shorter than 60 characters and stops here, which also keeps
    // the constant-time comparison below within out.
    if (!out || std::strlen(out) != stored_hash.size()) return false;
    return CRYPTO_memcmp(out, stored_hash.data(), stored_hash.size()) == 0;
}

std::optional<std::string> hash_password(std::string_view password) {
    return run_blocking([pw = std::string(password)] { return hash_password_now(pw); });
}

bool verify_password(std::string_view password, std::string_view stored_hash) {
    return run_blocking(
        [pw = std::string(password), h = std::string(stored_hash)] { return verify_password_now(pw, h); });
}

}  // namespace tessaro::auth
