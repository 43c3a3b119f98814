#pragma once
// How long an organisation keeps its stranger captures (the setting "ta_stranger_retention_days",
// 7..3650 days, 180 by default) and the purge of older captures with the pictures nothing else links
// to. The retention sweep runs the purge for every organisation that has captures; the console shows
// and changes the period and starts the purge at once (GET and PUT /api/ta/strangers/retention, POST
// /api/ta/strangers/retention/sweep).
//
// The purge deletes in batches, each in a transaction of its own, so that no statement comes near the
// database's statement time limit however many captures have expired; a failed batch undoes only
// itself, and the next sweep goes on from there.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

inline constexpr std::int32_t kDefaultRetentionDays = 180;
inline constexpr std::int32_t kMinRetentionDays = 7;
inline constexpr std::int32_t kMaxRetentionDays = 3650;
// Captures deleted per transaction of a purge.
inline constexpr std::int64_t kPurgeBatchSize = 10000;

// The stored period brought into 7..3650; 180 when there is none or it does not read as a whole number.
Result<std::int32_t> load_stranger_retention_days(const db::DbPool& pool, std::int32_t org_num);

struct PurgeOutcome {
    std::int64_t captures = 0;
    std::int64_t media = 0;
};

// Deletes the organisation's captures older than the period (brought into 7..3650) and their pictures
// that nothing links to any more. Writes no audit row.
db::DbResult<PurgeOutcome> purge_expired_strangers(const db::DbPool& pool, std::int32_t org_num, std::int32_t days,
                                                   std::int64_t batch_size = kPurgeBatchSize);

// The retention sweep's step: the purge for every organisation (above 0) that has captures, each with
// its own period (180 when it cannot be read); failures are written to standard error and the next
// organisation goes on.
void expire_stranger_captures(const db::DbPool& pool);

Result<http::Response> get_stranger_retention(http::Request& req, const db::DbPool& pool);
Result<http::Response> update_stranger_retention(http::Request& req, const db::DbPool& pool);
Result<http::Response> sweep_stranger_retention(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
