#include "driver/statement_counts.hpp"

namespace tessaro::bench {

namespace {

constexpr std::string_view kReset = "SELECT pg_stat_statements_reset()";
constexpr std::string_view kCalls = R"sql(
SELECT coalesce(sum(calls), 0)::bigint FROM pg_stat_statements
WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
  AND query NOT LIKE '%pg_stat_statements%')sql";

}  // namespace

bool reset_statement_counts(const db::DbPool& pool) {
    return pool.query<std::string>(kReset).has_value();
}

std::optional<std::int64_t> statement_calls(const db::DbPool& pool) {
    auto calls = pool.query_one<std::int64_t>(kCalls);
    if (!calls) return std::nullopt;
    return *calls;
}

}  // namespace tessaro::bench
