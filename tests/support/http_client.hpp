#pragma once
// A plain HTTP/1.1 client for tests, on raw sockets so that tests can also send malformed bytes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    int status = 0;  // 0: no answer (connection closed or timed out)
    HeaderList headers;
    std::string body;

    // The first value of a header (case-insensitive), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    nlohmann::json json() const;
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port) : port_(port) {}

    HttpResult request(std::string_view method, std::string_view target, const HeaderList& headers = {},
                       std::string_view body = {}) const;
    HttpResult get(std::string_view target, const HeaderList& headers = {}) const {
        return request("GET", target, headers);
    }
    // A JSON body with the content type set.
    HttpResult send_json(std::string_view method, std::string_view target, const nlohmann::json& body,
                         HeaderList headers = {}) const;

    // Writes the bytes as they are and reads one answer.
    HttpResult send_raw(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
};

// Parses one answer from the start of `raw`; `head_request` means no body follows.
HttpResult parse_http_answer(std::string_view raw, bool head_request);

// A port on 127.0.0.1 that nothing listened on when asked and that no other test process is given
// until this one ends (see support/ports.hpp).
std::uint16_t free_port();
// Whether something accepts connections there.
bool port_accepts(std::uint16_t port);

}  // namespace tessaro::testing
