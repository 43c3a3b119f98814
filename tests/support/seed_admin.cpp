/*
 * Picks the administrator's login from the environment or the defaults, and turns a successful
 * sign-in into header lines ready to send.
 */
#include "support/seed_admin.hpp"

#include <cstdlib>

#include "support/http_client.hpp"
#include "support/sign_in.hpp"

namespace tessaro::testing {

namespace {
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v && *v ? v : fallback;
}
}  // namespace

AdminLogin seed_admin_login() {
    return {env_or("TESSARO_TEST_ADMIN_USERNAME", kSeedAdminUsername),
            env_or("TESSARO_TEST_ADMIN_PASSWORD", kSeedAdminPassword)};
}

std::optional<std::vector<std::string>> sign_in_lines(std::uint16_t port, const AdminLogin& login) {
    auto r = log_in(HttpClient(port), {{"username", login.username}, {"password", login.password}});
    // A 200 without a session cookie is treated like a refusal, so callers never get lines without
    // a token.
    auto token = r.status == 200 ? session_cookie_token(r) : std::nullopt;
    if (!token) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& [name, value] : with_cookie(*token, true)) lines.push_back(name + ": " + value);
    return lines;
}

}  // namespace tessaro::testing
