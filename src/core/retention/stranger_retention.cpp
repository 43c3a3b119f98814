#include "core/retention/stranger_retention.hpp"

#include <algorithm>

#include "core/http/readers.hpp"

namespace tessaro::retention {

namespace {

constexpr std::string_view kRetentionSetting =
    "SELECT btrim(value) FROM vorn_common.think_config WHERE org_num = $1 AND name = $2 LIMIT 1";

constexpr std::string_view kDeleteExpired =
    "DELETE FROM attendance_native.stranger_captures\n"
    "          WHERE org_num = $1\n"
    "            AND captured_at < now() - ($2::int * interval '1 day')\n"
    "          RETURNING id, media_id, snapshot_url";

}  // namespace

Result<std::int32_t> load_stranger_retention_days(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_opt<std::optional<std::string>>(kRetentionSetting, org_num, "ta_stranger_retention_days"));
    if (!row || !*row) return kDefaultStrangerRetentionDays;
    // Only blanks are trimmed (by the database); any other character makes the setting unusable.
    std::int32_t days = 0;
    std::string err;
    if (!http::text_parse::parse_integer(**row, days, err)) return kDefaultStrangerRetentionDays;
    return std::clamp(days, kMinStrangerRetentionDays, kMaxStrangerRetentionDays);
}

db::DbResult<void> purge_expired_strangers(const db::DbPool& pool, std::int32_t org_num, std::int32_t days) {
    // The returned rows name the stored pictures of the deleted captures; removing the pictures that
    // nothing else refers to is the legacy media store's task, which has no part here yet.
    days = std::clamp(days, kMinStrangerRetentionDays, kMaxStrangerRetentionDays);
    auto deleted = pool.exec(kDeleteExpired, org_num, days);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

}  // namespace tessaro::retention
