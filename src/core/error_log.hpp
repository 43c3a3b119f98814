#pragma once
// Lasting error rows in ruvodev_native.system_error_logs: failed, slow, throttled and refused requests
// (written for the request log) and refused sign-ins. Rows are written by detached tasks so that no
// answer waits for them; at most 64 writes are in flight in the whole process, and a row that is not
// admitted, or whose write fails, is dropped without a trace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/http/headers.hpp"

namespace tessaro {

inline constexpr std::int64_t kMaxErrorLogWrites = 64;

// The pool through which the rows are written; set once, right after the pool opens. No row is
// written before.
void install_error_log_pool(const db::DbPool& pool);
std::optional<db::DbPool> error_log_pool();

// Admission of one row write: true when it may start (and must later call finish_error_log_write).
bool admit_error_log_write();
void finish_error_log_write();
std::int64_t error_log_writes_in_flight();

// The caller's address as the forwarding headers report it: the first entry of "x-forwarded-for",
// else "x-real-ip", at most 64 characters; empty when neither gives one.
std::string client_ip(const http::Headers& headers);

// RUVODEV_SINGLE_ORG as a non-negative organisation number, else 0. Read on every call.
std::int32_t single_org_mode();

// "kind:METHOD /path/with/{id}/and/{uid} [status]": groups rows of one kind, route shape and status.
std::string error_fingerprint(std::string_view kind, std::string_view method, std::string_view path,
                              std::uint16_t status);

// One request row, as the request log hands it over.
struct RequestErrorRow {
    db::DbPool pool;
    std::string kind;
    std::string severity;
    std::string fingerprint;
    std::string method;
    std::string path;
    std::uint16_t status = 0;
    std::int32_t duration_ms = 0;
    std::string client_ip;
    std::string request_id;
    std::string message;
    std::optional<std::string> session_token;
};

// The body of the detached task: names the session's user (when the token still matches a session)
// and inserts the row; then releases its admission. Outcomes are discarded.
void record_request_error(RequestErrorRow row);

// A refused sign-in: a row of kind "auth_fail" for POST /api/session, written in the background.
// Returns at once; the pool handle is the caller's own clone.
void record_auth_failure(db::DbPool pool, bool org_known, std::int32_t org_num, std::string_view user_name,
                         std::string_view client_ip, std::string_view code, std::string_view message);

}  // namespace tessaro
