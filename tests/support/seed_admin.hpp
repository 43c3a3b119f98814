#pragma once
// The administrator of the seeded test database, for tests that sign in as one: the username and
// password in TESSARO_TEST_ADMIN_USERNAME and TESSARO_TEST_ADMIN_PASSWORD, else "admin" and the
// seed's initial password "qwelt907".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::testing {

inline constexpr const char* kSeedAdminUsername = "admin";
inline constexpr const char* kSeedAdminPassword = "qwelt907";

struct AdminLogin {
    std::string username;
    std::string password;
};

AdminLogin seed_admin_login();

// Signs in through POST /api/session and gives the header lines that carry the session (its cookie
// and the action header of session-style writes); nullopt when the sign-in is refused.
std::optional<std::vector<std::string>> sign_in_lines(std::uint16_t port, const AdminLogin& login);

}  // namespace tessaro::testing
