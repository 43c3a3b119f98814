/*
 * Reads the server's statement statistics for the current database and turns them into
 * per-operation facts for a figure. A caller resets, runs its load, takes a StatementUse and hands
 * it over with the number of operations.
 */
#include "driver/statement_counts.hpp"

namespace tessaro::bench {

namespace {

// Without arguments the reset clears the statistics of every database on the server, not just the
// current one.
constexpr std::string_view kReset = "SELECT pg_stat_statements_reset()";
// The coalesce calls give 0 where no statement matches, as a sum over no rows is NULL.
constexpr std::string_view kTotals = R"sql(
SELECT coalesce(sum(calls), 0)::bigint, coalesce(sum(total_exec_time), 0)::float8,
       coalesce(sum(total_plan_time), 0)::float8 FROM pg_stat_statements
WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
  AND query NOT LIKE '%pg_stat_statements%')sql";
constexpr std::string_view kTop = R"sql(
SELECT calls, total_exec_time::float8, left(regexp_replace(query, '\s+', ' ', 'g'), 100) FROM pg_stat_statements
WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
  AND query NOT LIKE '%pg_stat_statements%'
ORDER BY calls DESC, total_exec_time DESC LIMIT 8)sql";

}  // namespace

bool reset_statement_counts(const db::DbPool& pool) {
    return pool.query<std::string>(kReset).has_value();
}

std::optional<StatementUse> statement_use(const db::DbPool& pool) {
    auto totals = pool.query_one<std::int64_t, double, double>(kTotals);
    auto top = pool.query<std::int64_t, double, std::string>(kTop);
    if (!totals || !top) return std::nullopt;
    StatementUse use{std::get<0>(*totals), std::get<1>(*totals), std::get<2>(*totals), {}};
    for (auto& [calls, ms, query] : *top) use.top.push_back({calls, ms, std::move(query)});
    return use;
}

void add_statement_facts(nlohmann::json& extra, const StatementUse& use, long long operations,
                         const std::string& unit) {
    // Without operations there is nothing to divide by, and `extra` stays as it was.
    if (operations <= 0) return;
    const auto per = static_cast<double>(operations);
    extra["statements_per_" + unit] = static_cast<double>(use.calls) / per;
    extra["db_exec_ms_per_" + unit] = use.exec_ms / per;
    extra["db_plan_ms_per_" + unit] = use.plan_ms / per;
    auto top = nlohmann::json::array();
    // 300 calls over 100 operations become 3 per operation, while exec_ms stays the total of the
    // whole load.
    for (const auto& t : use.top)
        top.push_back({{"per_" + unit, static_cast<double>(t.calls) / per},
                       {"exec_ms", t.exec_ms},
                       {"query", t.query}});
    extra["top_statements"] = std::move(top);
}

}  // namespace tessaro::bench
