/*
 * Answers the health request by timing a small query, then adding the uptime and the version
 * facts. The database comes first: if it fails, no other part of the answer is built.
 */
#include "core/status/health.hpp"

#include <chrono>

#include "core/json.hpp"
#include "core/startup.hpp"
#include "core/version_info.hpp"

namespace tessaro::status {

Result<std::uint64_t> ping_database(const db::DbPool& pool) {
    auto start = std::chrono::steady_clock::now();
    auto one = pool.query_one<std::int32_t>("SELECT 1");
    // Whatever the query's error was, the caller sees the same 503 and the detail is dropped.
    if (!one) return std::unexpected(kDatabaseUnavailable);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::uint64_t uptime_seconds() {
    auto started = process_started_at();
    if (!started) return 0;
    auto now = std::chrono::steady_clock::now();
    // Keeps a negative difference from turning into a huge unsigned number.
    if (now < *started) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *started).count());
}

Result<http::Response> get_health(http::Request&, const db::DbPool& pool) {
    // TRY returns the failure at once, so "ok" below is only sent after a successful query.
    TRY(std::uint64_t db_ms, ping_database(pool));
    VersionInfo v = build_version_info();
    return json_response(Json{{"build_date", v.build_date},
                              {"db_ms", db_ms},
                              {"git_sha", v.git_sha},
                              {"runtime_kind", v.runtime_kind},
                              {"status", "ok"},
                              {"uptime_seconds", uptime_seconds()},
                              {"version", v.version}});
}

}  // namespace tessaro::status
