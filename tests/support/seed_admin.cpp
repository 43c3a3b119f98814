#include "support/seed_admin.hpp"

#include <cstdlib>

#include "support/http_client.hpp"

namespace tessaro::testing {

namespace {
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}
}  // namespace

AdminLogin seed_admin_login() {
    return {env_or("TESSARO_TEST_ADMIN_USERNAME", kSeedAdminUsername),
            env_or("TESSARO_TEST_ADMIN_PASSWORD", kSeedAdminPassword)};
}

std::optional<std::vector<std::string>> sign_in_lines(std::uint16_t port, const AdminLogin& login) {
    auto r = HttpClient(port).send_json("POST", "/api/session", {{"username", login.username}, {"password", login.password}},
                                        {{"x-meeting-action", "1"}});
    if (r.status != 200) return std::nullopt;
    constexpr std::string_view kCookie = "ruvodev_session=";
    for (const auto& [name, value] : r.headers) {
        if (name.size() != 10 || (name != "set-cookie" && name != "Set-Cookie")) continue;
        if (!value.starts_with(kCookie)) continue;
        std::string token = value.substr(kCookie.size(), value.find(';') - kCookie.size());
        if (token.empty()) continue;
        return std::vector<std::string>{"Cookie: ruvodev_session=" + token, "x-meeting-action: 1"};
    }
    return std::nullopt;
}

}  // namespace tessaro::testing
