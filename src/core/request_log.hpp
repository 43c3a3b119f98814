#pragma once
// The request log: every request that reaches the router's routes gets an id (its own "x-request-id"
// when usable, else a new one), is timed and counted, and is echoed its id on the answer. Answers of
// status 500..599 and requests of 500 ms or more get a line on standard error; selected answers get an
// error-log row, written in the background. A request whose client goes away before the answer
// leaves one "ABORTED" line and changes no counter.
//
// Paths in lines and rows never carry the query string, and path segments that are credentials
// (invitation tokens, signed-media signatures) are masked.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/router.hpp"

namespace tessaro {

inline constexpr std::uint64_t kSlowRequestMs = 500;

struct RequestCounters {
    std::atomic<std::uint64_t> requests_total{0};
    std::atomic<std::uint64_t> slow_requests{0};
    std::atomic<std::uint64_t> error_5xx{0};
};

// The process-wide counters: incremented here only, never reset.
const RequestCounters& request_counters();

http::Response request_log_layer(http::Request& req, const http::Service& next);

// The client's "x-request-id" when it is 1 to 64 visible characters after trimming; none otherwise.
std::optional<std::string> usable_request_id(const http::Headers& headers);

// The path as logs show it: credential segments replaced by their placeholder.
std::string loggable_path(std::string_view path);

}  // namespace tessaro
