#pragma once
// Signing in through the real server: passwords for fixture accounts, the login and the session
// token it sets, and the headers of a signed-in request.

#include <optional>
#include <string>

#include "support/http_client.hpp"

namespace tessaro::testing {

// A bcrypt hash of the lowest cost, so that fixtures and logins stay fast.
std::string quick_hash(const std::string& password);

// POST /api/session with the action header.
HttpResult log_in(const HttpClient& client, const nlohmann::json& body, HeaderList headers = {});
// The token of the session cookie that an answer sets, if any.
std::optional<std::string> session_cookie_token(const HttpResult& answer);
// Logs in and returns the session token; fails the calling test otherwise.
std::string log_in_token(const HttpClient& client, const std::string& username, const std::string& password);

// The session cookie, with the action header that console writes need.
HeaderList with_cookie(const std::string& token, bool write = false);
HeaderList with_bearer(const std::string& token);

}  // namespace tessaro::testing
