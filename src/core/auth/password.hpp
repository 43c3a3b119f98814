#pragma once
// Password hashing with bcrypt. Both directions run on the pool for blocking work, never on a
// request thread: one hash costs tens of milliseconds by design.

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::auth {

inline constexpr int kBcryptCost = 12;

// A "$2b$" hash of cost 12, or none when hashing failed.
std::optional<std::string> hash_password(std::string_view password);
// Whether the stored bcrypt hash ($2a$, $2b$, $2x$ or $2y$) matches; anything else never matches.
bool verify_password(std::string_view password, std::string_view stored_hash);

// Whether a stored value has the form of a bcrypt hash that verify_password can check.
bool is_bcrypt_hash(std::string_view stored_hash);

// The same work done inline, for code already on the blocking pool.
std::optional<std::string> hash_password_now(std::string_view password, int cost = kBcryptCost);
bool verify_password_now(std::string_view password, std::string_view stored_hash);

}  // namespace tessaro::auth
