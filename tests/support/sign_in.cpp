/*
 * Logs test users in over HTTP and builds the headers of the requests that follow. The token is
 * cut out of the cookie that the login answer sets, then goes back to the server in a cookie or
 * bearer header.
 */
#include "support/sign_in.hpp"

#include <gtest/gtest.h>

#include "core/auth/password.hpp"

namespace tessaro::testing {

std::string quick_hash(const std::string& password) { return *auth::hash_password_now(password, 4); }

HttpResult log_in(const HttpClient& client, const nlohmann::json& body, HeaderList headers) {
    headers.emplace_back("x-meeting-action", "1");
    return client.send_json("POST", "/api/session", body, std::move(headers));
}

std::optional<std::string> session_cookie_token(const HttpResult& answer) {
    std::string cookie = answer.header("set-cookie");
    constexpr std::string_view kPrefix = "ruvodev_session=";
    if (!cookie.starts_with(kPrefix)) return std::nullopt;
    // For "ruvodev_session=abc; Path=/" the semicolon stands at 19 and the prefix has 16
    // characters, so 3 are taken. Without a semicolon the count is huge and substr stops at the
    // end of the text.
    std::string token = cookie.substr(kPrefix.size(), cookie.find(';') - kPrefix.size());
    if (token.empty()) return std::nullopt;
    return token;
}

std::string log_in_token(const HttpClient& client, const std::string& username, const std::string& password) {
    auto r = log_in(client, {{"username", username}, {"password", password}});
    // Not a fatal check: the helper goes on and may return an empty token.
    EXPECT_EQ(r.status, 200) << username << ": " << r.body;
    return session_cookie_token(r).value_or("");
}

HeaderList with_cookie(const std::string& token, bool write) {
    HeaderList h{{"Cookie", "ruvodev_session=" + token}};
    if (write) h.emplace_back("x-meeting-action", "1");
    return h;
}

HeaderList with_bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace tessaro::testing
