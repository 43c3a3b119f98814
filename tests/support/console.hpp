#pragma once
// A signed-in console user talking to the real server: every request carries the session cookie, and
// writes carry the action header that the console sends.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace tessaro::testing {

class Console {
public:
    Console(HttpClient client, std::string token) : client_(client), token_(std::move(token)) {}

    HttpResult get(std::string_view target) const;
    // A JSON body with the content type and the action header.
    HttpResult send(std::string_view method, std::string_view target, const nlohmann::json& body) const;
    // Any body and headers, for the request readers' refusals.
    HttpResult send_text(std::string_view method, std::string_view target, std::string_view body,
                         std::string_view content_type) const;

private:
    HttpClient client_;
    std::string token_;
};

// The object with the keys of `extra` set over those of `base`.
nlohmann::json merged(nlohmann::json base, const nlohmann::json& extra);

// The JSON error body the server answers with for an ApiError message.
std::string error_body(std::string_view message);

}  // namespace tessaro::testing
