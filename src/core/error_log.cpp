/*
 * Writes rows about failed requests and failed sign-ins to system_error_logs, and supplies the
 * values that go into them, such as the fingerprint and the client address. Writes are limited by
 * a shared counter: a successful admit_error_log_write must be paired with one
 * finish_error_log_write. record_auth_failure does both itself and inserts on a detached thread.
 * record_request_error inserts on the calling thread and only gives the place back, so its caller
 * must have been admitted before. Insert results are dropped, so a failed write goes unreported.
 */
#include "core/error_log.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

#include "core/env.hpp"
#include "core/http/readers.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tessaro {

namespace {

// The column order is that of the tuple in record_request_error. The name falls back from real
// name to nickname to username, skipping empty ones, and ends in '' because a NULL could not be
// read into a plain string.
constexpr std::string_view kSessionActor =
    "SELECT a.org_num::int4, a.id::int4,\n"
    "       coalesce(nullif(a.real_name,''), nullif(a.nickname,''), a.username, '')\n"
    "  FROM ruvodev_native.sessions s\n"
    "  JOIN vorn_common.think_admin a ON a.id = s.uid\n"
    " WHERE s.key = $1\n"
    " LIMIT 1";

constexpr std::string_view kInsertRequestRow =
    "INSERT INTO ruvodev_native.system_error_logs\n"
    "    (org_num, kind, severity, fingerprint, method, path, status_code, duration_ms, actor_id, actor_name,\n"
    "     client_ip, request_id, message)\n"
    "VALUES ($1::int4, $2, $3, $4, $5, $6, $7::int4, $8::int4, $9::int4, $10, $11, $12, $13)";

// The kind, method and path written here also go into the fingerprint that record_auth_failure
// builds, so change both together.
constexpr std::string_view kInsertAuthFailure =
    "INSERT INTO ruvodev_native.system_error_logs\n"
    "    (org_num, kind, severity, fingerprint, method, path, status_code, duration_ms, actor_id, actor_name,\n"
    "     client_ip, request_id, message)\n"
    "VALUES ($1::int4, 'auth_fail', 'warn', $2, 'POST', '/api/session', $3::int4, 0, 0, $4, $5, '', $6)";

// Published once and never replaced or freed, so readers need no lock.
std::atomic<const db::DbPool*> log_pool{nullptr};
std::atomic<std::int64_t> in_flight{0};

// The first n characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    // next_code_point moves i past a whole character, so the cut never splits a multi-byte
    // sequence.
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) text::next_code_point(s, i);
    return std::string(s.substr(0, i));
}

bool is_hex_or_dash(char c) {
    return text::hex_digit_value(c) >= 0 || c == '-';
}

}  // namespace

// The first call wins: a later one finds the pointer set and deletes its own handle.
void install_error_log_pool(const db::DbPool& pool) {
    auto* handle = new db::DbPool(pool);
    const db::DbPool* expected = nullptr;
    if (!log_pool.compare_exchange_strong(expected, handle)) delete handle;
}

std::optional<db::DbPool> error_log_pool() {
    const db::DbPool* handle = log_pool.load();
    if (!handle) return std::nullopt;
    return *handle;
}

// fetch_add returns the count before this caller, so two threads cannot both take the last place.
// A refused caller takes its increment back, and the counter may briefly stand above the limit.
bool admit_error_log_write() {
    if (in_flight.fetch_add(1) <= kMaxErrorLogWrites - 1) return true;
    in_flight.fetch_sub(1);
    return false;
}

void finish_error_log_write() { in_flight.fetch_sub(1); }

std::int64_t error_log_writes_in_flight() { return in_flight.load(); }

std::string client_ip(const http::Headers& headers) {
    if (auto forwarded = http::usable_header(headers, "x-forwarded-for")) {
        // The first entry of the comma-separated list is used; without a comma, find returns npos
        // and substr keeps the whole value. A blank entry falls through to x-real-ip.
        std::string_view first = text::trim(forwarded->substr(0, forwarded->find(',')));
        if (!first.empty()) return std::string(first.substr(0, 64));
    }
    auto real = http::usable_header(headers, "x-real-ip");
    if (!real) return "";
    return std::string(text::trim(*real).substr(0, 64));
}

// A missing, malformed or negative value gives 0, the same as an explicit 0.
std::int32_t single_org_mode() {
    auto value = env::text("RUVODEV_SINGLE_ORG");
    if (!value) return 0;
    std::int32_t n = 0;
    std::string err;
    if (!http::text_parse::parse_integer(text::trim(*value), n, err) || n < 0) return 0;
    return n;
}

// Replaces the variable parts of a path so that repeats of one error share a fingerprint: kind
// "k", method "get", path "/api/items/42?x=1" and status 500 give "k:GET /api/items/{id} [500]".
std::string error_fingerprint(std::string_view kind, std::string_view method, std::string_view path,
                              std::uint16_t status) {
    path = text::trim(path.substr(0, path.find('?')));
    std::string shape;
    auto pieces = text::split(path, '/');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (i) shape += '/';
        // Tested ahead of uid, so a piece of 32 decimal digits becomes {id}.
        bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        bool uid = (piece.size() == 32 || piece.size() == 36) &&
                   std::all_of(piece.begin(), piece.end(), is_hex_or_dash);
        shape += digits ? "{id}" : uid ? "{uid}" : std::string(piece);
    }
    std::string upper = std::string(text::trim(method));
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::string(kind) + ":" + upper + " " + shape + " [" + std::to_string(status) + "]";
}

void record_request_error(RequestErrorRow row) {
    std::int32_t org_num = single_org_mode();
    std::int32_t actor_id = 0;
    std::string actor_name;
    if (row.session_token) {
        // An expired but not yet pruned session still names its user.
        auto actor = row.pool.query_opt<std::int32_t, std::int32_t, std::string>(kSessionActor,
                                                                                 sha256_hex(*row.session_token));
        // All three values are replaced together. If the lookup fails or finds no session, the row
        // keeps the single-organisation number, actor 0 and an empty name.
        if (actor && *actor) std::tie(org_num, actor_id, actor_name) = **actor;
    }
    (void)row.pool.exec(kInsertRequestRow, org_num, row.kind, row.severity, row.fingerprint, row.method, row.path,
                        static_cast<std::int32_t>(row.status), row.duration_ms, actor_id, actor_name, row.client_ip,
                        row.request_id, row.message);
    finish_error_log_write();
}

void record_auth_failure(db::DbPool pool, bool org_known, std::int32_t org_num, std::string_view user_name,
                         std::string_view ip, std::string_view code, std::string_view message) {
    // At the limit the failure is dropped without a row instead of waiting.
    if (!admit_error_log_write()) return;
    std::int32_t org = org_known ? org_num : single_org_mode();
    std::int32_t status = code == "ORG_DISABLED" ? 403 : 401;
    std::string fingerprint = error_fingerprint("auth_fail", "POST", "/api/session", static_cast<std::uint16_t>(status));
    std::string actor_name = first_chars(user_name, 80);
    std::string address = first_chars(ip, 64);
    // The limit of 400 characters includes the bracketed code.
    std::string text = first_chars("[" + std::string(code) + "] " + std::string(message), 400);
    // The thread may outlive the caller's string views, so it owns copies of the texts and its own
    // pool handle.
    std::thread([pool = std::move(pool), org, fingerprint = std::move(fingerprint), status,
                 actor_name = std::move(actor_name), address = std::move(address), text = std::move(text)] {
        (void)pool.exec(kInsertAuthFailure, org, fingerprint, status, actor_name, address, text);
        finish_error_log_write();
    }).detach();
}

}  // namespace tessaro
