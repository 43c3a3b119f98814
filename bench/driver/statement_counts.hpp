#pragma once
// Statements the database server ran, from pg_stat_statements: reset before a load, read after it,
// so that a figure can say how many statements one request or one punch costs, how long the server
// spent executing them, and which statements they were.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/pool.hpp"

namespace tessaro::bench {

struct StatementUse {
    std::int64_t calls = 0;
    double exec_ms = 0;  // the server's execution time of all of them
    double plan_ms = 0;  // and its planning time
    struct Top {
        std::int64_t calls;
        double exec_ms;
        std::string query;  // the first 100 characters, white space folded
    };
    std::vector<Top> top;  // the most called, at most 8
};

bool reset_statement_counts(const db::DbPool& pool);
// Every statement of the database since the reset, without the counting's own.
std::optional<StatementUse> statement_use(const db::DbPool& pool);
// The facts of `use` per operation, for a figure's extra facts: "statements_per_<unit>",
// "db_exec_ms_per_<unit>", "db_plan_ms_per_<unit>" and "top_statements" (calls per operation and text).
void add_statement_facts(nlohmann::json& extra, const StatementUse& use, long long operations,
                         const std::string& unit);

}  // namespace tessaro::bench
