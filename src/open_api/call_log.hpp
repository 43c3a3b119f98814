#pragma once
// The call log of the API keys: one row of ruvodev_native.api_key_logs per call made with a known key,
// written together with the key's counters (calls, failures, last use, last error) in one statement.
// A log write never fails a call: a failed write leaves one line on standard error and nothing else.
//
// Refusals are written before their answer leaves (log_open_api_error), so a caller that was refused
// finds the key's counters moved. The rows of calls that went through to their route are handed to a
// background writer instead (queue_api_key_log), so that no answer waits for a second round trip; it
// writes them in batches, in their order, and when its bounded queue is full the caller writes its own
// row before answering, so that no row is ever dropped.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/db/pool.hpp"
#include "core/http/response.hpp"

namespace tessaro::open_api {

struct ApiKeyLogEntry {
    db::DbPool pool;
    std::int32_t org_num = 0;
    std::int64_t key_id = 0;
    std::string key_prefix;
    std::string key_name;
    std::string method;
    std::string path;
    std::string action;
    std::string actor_ext_id;
    std::uint16_t status = 0;
    std::int32_t duration_ms = 0;
    std::string error_code;
    std::string error_message;
    std::string client_ip;
};

// Whole milliseconds since `start` on the monotonic clock (0 when the clock reads earlier).
std::int32_t elapsed_ms(std::chrono::steady_clock::time_point start);

// The per-request mark of the key gate: while one is open on this thread (the request's own), a
// route that logs its call marks it (whether or not the database then takes the row), so that the
// gate does not log the call a second time. Scopes nest; the innermost one is marked.
class ApiKeyLogScope {
public:
    ApiKeyLogScope();
    ~ApiKeyLogScope();
    ApiKeyLogScope(const ApiKeyLogScope&) = delete;
    ApiKeyLogScope& operator=(const ApiKeyLogScope&) = delete;

    bool logged() const { return logged_; }
    // Marks the innermost open scope of this thread, if any.
    static void mark_logged();

private:
    bool logged_ = false;
    ApiKeyLogScope* outer_ = nullptr;
};

// Writes the row and moves the counters now; never fails its caller.
void write_api_key_log(const ApiKeyLogEntry& entry);
// Writes the row, then gives the failure envelope of the entry's status, code and whole message.
http::Response log_open_api_error(const ApiKeyLogEntry& entry);
// Hands the row to the background writer (or writes it now when its queue is full).
void queue_api_key_log(ApiKeyLogEntry entry);
// Waits until the background writer has written every row handed to it so far (for tests and
// shutdown); false when that took longer than the time-out.
bool flush_api_key_logs(std::chrono::milliseconds timeout);

}  // namespace tessaro::open_api
