#pragma once
// Statements the database server ran, from pg_stat_statements: reset before a load, summed after it,
// so that a figure can say how many statements one request or one punch costs.

#include <cstdint>
#include <optional>

#include "core/db/pool.hpp"

namespace tessaro::bench {

bool reset_statement_counts(const db::DbPool& pool);
// Calls of every statement of the database since the reset, without the counting's own.
std::optional<std::int64_t> statement_calls(const db::DbPool& pool);

}  // namespace tessaro::bench
