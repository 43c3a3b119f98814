#pragma once
// The start-up schema step: one idempotent script, compiled into the program from the areas' .sql
// files, run in one transaction under the Schema lock. It creates what is missing and adapts what is
// old, so it serves a fresh database, an up-to-date one and one restored from an older backup alike;
// a failure leaves nothing behind.

#include <expected>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"

namespace tessaro::db {

extern const std::string_view SCHEMA_SQL;

// Returns the failure's description: the database error, or "schema lock failed" (quoted) when the
// lock could not be taken.
std::expected<void, std::string> run_schema_step(const DbPool& pool, std::string_view script = SCHEMA_SQL);

}  // namespace tessaro::db
