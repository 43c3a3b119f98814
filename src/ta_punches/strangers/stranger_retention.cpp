/*
 * Deletes captures older than an organisation's retention period, and reads and stores that
 * period. Both the sweep over all organisations and the console's own sweep load the days and call
 * purge_expired_strangers, which repeats purge_batch until a batch comes back short. Each batch is
 * a transaction of its own holding the captures and their unlinked pictures, so a failure undoes
 * no earlier batch. The days are clamped when loaded, when saved and again before a purge, so no
 * caller can delete with a period outside the limits.
 */
#include "ta_punches/strangers/stranger_retention.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/strangers/capture_media.hpp"
#include "ta_punches/strangers/stranger_access.hpp"

namespace tessaro::ta::strangers {

namespace {

constexpr std::string_view kSettingName = "ta_stranger_retention_days";

// btrim without a character list removes spaces alone, so a tab or line break stays and makes the
// number unreadable.
constexpr std::string_view kSelectSetting = R"sql(
SELECT btrim(value) FROM vorn_common.think_config WHERE org_num = $1::int4 AND name = $2 LIMIT 1
)sql";

// Relies on a unique key over org_num and name. The new oid is used for a fresh row; an existing
// row keeps its own and changes just its value and time.
constexpr std::string_view kSaveSetting = R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value, oid, last_time)
VALUES ($1::int4, $2, $3, $4, extract(epoch FROM now())::int)
ON CONFLICT (org_num, name) DO UPDATE SET value = EXCLUDED.value, last_time = EXCLUDED.last_time
)sql";

// The age condition is the one in kDeleteExpiredBatch. Keep the two alike, or the count shown to
// the console no longer tells what a sweep would remove.
constexpr std::string_view kCountExpired = R"sql(
SELECT count(*)::bigint FROM attendance_native.stranger_captures
WHERE org_num = $1::int4 AND captured_at < now() - ($2::int * interval '1 day')
)sql";

// One batch of expired captures. A capture that another transaction holds (a purge running beside
// this one, a review) is left to that transaction or the next sweep rather than waited for.
constexpr std::string_view kDeleteExpiredBatch = R"sql(
DELETE FROM attendance_native.stranger_captures s
USING (SELECT id FROM attendance_native.stranger_captures
        WHERE org_num = $1::int4 AND captured_at < now() - ($2::int * interval '1 day')
        ORDER BY captured_at
        LIMIT $3::int8
        FOR UPDATE SKIP LOCKED) doomed
WHERE s.id = doomed.id
RETURNING s.id, s.media_id, s.snapshot_url
)sql";

// Organisations without captures do not appear, so no setting is read for them.
constexpr std::string_view kOrganisationsWithCaptures = "SELECT DISTINCT org_num FROM attendance_native.stranger_captures";

struct SaveStrangerRetentionInput {
    std::int32_t retention_days = 0;
    TESSARO_FIELDS(SaveStrangerRetentionInput, retention_days)
};

// Values outside the limits are moved to the nearest limit, not refused.
std::int32_t within_limits(std::int32_t days) { return std::clamp(days, kMinRetentionDays, kMaxRetentionDays); }

void write_line(const std::string& line) {
    // The text and its line end go out in one write, so that output from another thread cannot
    // fall between them.
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

// Deletes at most batch_size expired captures and their orphaned pictures. The captures go first
// so that the picture lookup no longer finds their links, and the commit comes last, so an error
// at any step returns with this batch uncommitted.
db::DbResult<PurgeOutcome> purge_batch(const db::DbPool& pool, std::int32_t org_num, std::int32_t days,
                                       std::int64_t batch_size) {
    auto tx = pool.begin();
    if (!tx) return std::unexpected(std::move(tx).error());
    auto rows = tx->query<std::int64_t, std::optional<std::int64_t>, std::string>(kDeleteExpiredBatch, org_num, days,
                                                                                  batch_size);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<std::int64_t> candidates;
    for (const auto& [id, media_id, snapshot_url] : *rows)
        if (auto m = capture_media_link(media_id, snapshot_url)) candidates.push_back(*m);
    auto media = delete_orphaned_capture_media(*tx, org_num, std::move(candidates));
    if (!media) return std::unexpected(std::move(media).error());
    if (auto done = tx->commit(); !done) return std::unexpected(std::move(done).error());
    return PurgeOutcome{static_cast<std::int64_t>(rows->size()), *media};
}

}  // namespace

Result<std::int32_t> load_stranger_retention_days(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, pool.query_opt<std::optional<std::string>>(kSelectSetting, org_num, kSettingName));
    // A row without a value counts as no row.
    if (!row || !*row) return kDefaultRetentionDays;
    // Only blanks are trimmed (by the database); any other character makes the setting unreadable.
    std::int32_t days = 0;
    std::string err;
    // Text that is not a whole number falls back to the default, whereas a readable number outside
    // the limits is clamped. A database error is neither: it has already been returned above.
    if (!http::text_parse::parse_integer(**row, days, err)) return kDefaultRetentionDays;
    return within_limits(days);
}

db::DbResult<PurgeOutcome> purge_expired_strangers(const db::DbPool& pool, std::int32_t org_num, std::int32_t days,
                                                   std::int64_t batch_size) {
    days = within_limits(days);
    // A size of 0 would never end the loop below: each batch would delete 0 captures, and 0 is not
    // less than 0.
    batch_size = std::max<std::int64_t>(batch_size, 1);
    PurgeOutcome total;
    for (;;) {
        auto batch = purge_batch(pool, org_num, days, batch_size);
        if (!batch) return std::unexpected(std::move(batch).error());
        total.captures += batch->captures;
        total.media += batch->media;
        // A short batch means no further expired capture could be taken. With a size of 500 and
        // 1200 expired captures the batches are 500, 500 and 200; with exactly 1000, a third,
        // empty batch ends the loop. Captures locked by others are skipped, so they may remain
        // after the return.
        if (batch->captures < batch_size) return total;
    }
}

// Returns nothing, so failures are reported on the error stream. A failed scan ends the run, while
// a failed purge is logged for its organisation and the next one still gets its turn.
void expire_stranger_captures(const db::DbPool& pool) {
    auto orgs = pool.query<std::int32_t>(kOrganisationsWithCaptures);
    if (!orgs) {
        write_line("[tessaro] stranger retention org scan failed: " + orgs.error().message);
        return;
    }
    std::vector<std::int32_t> positive;
    for (std::int32_t org : *orgs)
        if (org > 0) positive.push_back(org);
    // The query gives no order of its own; sorting makes each run visit the organisations in the
    // same sequence.
    std::sort(positive.begin(), positive.end());
    for (std::int32_t org : positive) {
        auto days = load_stranger_retention_days(pool, org);
        auto purged = purge_expired_strangers(pool, org, days ? *days : kDefaultRetentionDays);
        if (!purged)
            write_line("[tessaro] stranger retention sweep failed for org=" + std::to_string(org) + ": " +
                       purged.error().message);
    }
}

Result<http::Response> get_stranger_retention(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY_DO(require_stranger_read(who));
    TRY(std::int32_t days, load_stranger_retention_days(pool, who.org_num));
    // Counted with the clamped days just loaded, the same period a sweep would use.
    TRY(std::int64_t expired, pool.query_one<std::int64_t>(kCountExpired, who.org_num, days));
    return json_response(Json{{"retention_days", days},
                              {"default_days", kDefaultRetentionDays},
                              {"min_days", kMinRetentionDays},
                              {"max_days", kMaxRetentionDays},
                              {"expired_count", expired}});
}

Result<http::Response> update_stranger_retention(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(SaveStrangerRetentionInput in, http::read_json<SaveStrangerRetentionInput>(req));
    TRY_DO(require_stranger_manage(who));
    // The answer and the audit row carry the clamped number, which may differ from the one sent.
    const std::int32_t days = within_limits(in.retention_days);
    // The setting and its audit row share a transaction, so neither is stored without the other.
    TRY(db::Tx tx, pool.begin());
    TRY_DO(tx.exec(kSaveSetting, who.org_num, kSettingName, std::to_string(days), encoding::new_uuid_v4_hex()));
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ta.stranger.retention", days));
    TRY_DO(tx.commit());
    return json_response(Json{{"ok", true}, {"retention_days", days}});
}

Result<http::Response> sweep_stranger_retention(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY_DO(require_stranger_manage(who));
    TRY(std::int32_t days, load_stranger_retention_days(pool, who.org_num));
    TRY(PurgeOutcome purged, purge_expired_strangers(pool, who.org_num, days));
    // The purge has already committed its batches, so the audit row needs a transaction of its
    // own. Unlike a deletion by id, a sweep is recorded even when it removed 0 captures.
    TRY(db::Tx tx, pool.begin());
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ta.stranger.retention", purged.captures));
    TRY_DO(tx.commit());
    return json_response(
        Json{{"ok", true}, {"retention_days", days}, {"deleted_captures", purged.captures}, {"deleted_media", purged.media}});
}

}  // namespace tessaro::ta::strangers
