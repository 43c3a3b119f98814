#pragma once
// One named setting of an organisation in vorn_common.think_config: the newest row of the name wins,
// values are compared and used trimmed, and a missing row reads as the empty text. Writers of one
// organisation's settings take the OrgSettings advisory lock first, so that two first saves of one
// name cannot race on the unique index.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::users {

// On the pool, outside any transaction.
Result<std::string> load_config_value(const db::DbPool& pool, std::int32_t org_num, std::string_view name);
// The newest value, trimmed, inside the caller's transaction (no lock).
Result<std::string> read_config_value(db::Executor& tx, std::int32_t org_num, std::string_view name);

// Writes the value unless the stored one already equals it once trimmed; an empty value never creates
// a row. True when a row was written. The newest row is locked for update.
Result<bool> save_config_value(db::Executor& tx, std::int32_t org_num, std::string_view name, std::string_view value);

}  // namespace tessaro::users
