#pragma once
// What the retention sweep needs of the stranger captures: how long an organisation keeps them, and
// the deletion of the older ones.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::retention {

inline constexpr std::int32_t kDefaultStrangerRetentionDays = 180;
inline constexpr std::int32_t kMinStrangerRetentionDays = 7;
inline constexpr std::int32_t kMaxStrangerRetentionDays = 3650;

// The organisation's "ta_stranger_retention_days" setting limited to 7..3650; 180 without a usable one.
Result<std::int32_t> load_stranger_retention_days(const db::DbPool& pool, std::int32_t org_num);

// Deletes the organisation's captures older than that many days (held within 7..3650). Writes nothing
// to standard error.
db::DbResult<void> purge_expired_strangers(const db::DbPool& pool, std::int32_t org_num, std::int32_t days);

}  // namespace tessaro::retention
