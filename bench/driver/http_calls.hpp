#pragma once
// Single timed HTTP calls of the benchmark (sign-in, daily board, bulk recompute), through libcurl.

#include <optional>
#include <string>
#include <vector>

namespace tessaro::bench {

struct HttpCall {
    long status = 0;  // 0: no answer
    std::string body;
    std::vector<std::string> set_cookies;
    double ms = 0;  // from sending to the last byte of the answer
};

HttpCall http_call(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                   const std::string& body = "", long timeout_seconds = 600);

// Signs in with POST /api/session and returns the session token, or nullopt.
std::optional<std::string> sign_in(const std::string& base_url, int org_num, const std::string& username,
                                   const std::string& password);

// Today's local date (UTC+8), "YYYY-MM-DD".
std::string local_today();

}  // namespace tessaro::bench
