/*
 * Turns one employee's away segments into parallel arrays and hands them to a single PostgreSQL
 * statement that both upserts and deletes. Element i of every array belongs to segment i, so
 * unnest can rebuild the rows on the server. The exit punch ids serve twice: as the conflict key
 * that finds a row to update, and as the list of rows the delete must spare. An empty segment list
 * is therefore still sent: it inserts nothing and clears the day's punch-derived rows.
 */
#include "ta_punches/away/away_segment_store.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tessaro::ta {

namespace {

// The segments arrive as parallel arrays. The upsert keeps a row's id, user, date, start, notice stamp
// and presence fields; the delete, which does not see the upsert's own rows, drops the day's other
// punch-derived rows. A segment's return is absent while has_return is false; in_punch_id 0 is none.
constexpr std::string_view kStoreSegments = R"sql(
WITH seg AS (
    SELECT *
    FROM unnest($4::int8[], $5::int8[], $6::int8[], $7::bool[], $8::int8[], $9::int8[], $10::text[], $11::text[],
                $12::int4[], $13::int4[], $14::int4[], $15::text[], $16::bool[], $17::text[])
        AS s(out_punch_id, in_punch_id, out_at, has_return, return_at, latest_out_at, out_device_name,
             in_device_name, duration_minutes, net_seconds, folded_out_count, status, is_abnormal, exempt_reason)
), stored AS (
    INSERT INTO attendance_native.away_events AS e
        (org_num, user_id, work_date, out_punch_id, in_punch_id, out_at, return_at, latest_out_at, out_device_name,
         in_device_name, duration_minutes, net_seconds, folded_out_count, status, is_abnormal, exempt_reason,
         updated_at)
    SELECT $1::int4, $2::int4, $3::text, s.out_punch_id, NULLIF(s.in_punch_id, 0), to_timestamp(s.out_at::float8),
           CASE WHEN s.has_return THEN to_timestamp(s.return_at::float8) END, to_timestamp(s.latest_out_at::float8),
           s.out_device_name, s.in_device_name, s.duration_minutes, s.net_seconds, s.folded_out_count, s.status,
           s.is_abnormal, s.exempt_reason, now()
    FROM seg s
    ON CONFLICT (org_num, out_punch_id) DO UPDATE SET
        in_punch_id = EXCLUDED.in_punch_id,
        return_at = EXCLUDED.return_at,
        latest_out_at = EXCLUDED.latest_out_at,
        out_device_name = EXCLUDED.out_device_name,
        in_device_name = EXCLUDED.in_device_name,
        duration_minutes = EXCLUDED.duration_minutes,
        net_seconds = EXCLUDED.net_seconds,
        folded_out_count = EXCLUDED.folded_out_count,
        status = EXCLUDED.status,
        is_abnormal = EXCLUDED.is_abnormal,
        exempt_reason = EXCLUDED.exempt_reason,
        updated_at = now()
    RETURNING 1
)
DELETE FROM attendance_native.away_events e
WHERE e.org_num = $1::int4 AND e.user_id = $2::int4 AND e.work_date = $3 AND e.source_type = 'punch_derived'
  AND (e.out_punch_id IS NULL OR e.out_punch_id <> ALL ($4::int8[]))
)sql";

// The duration is 64-bit but net_seconds is bound as int4, so it is limited before the cast: -5
// becomes 0, 5400 stays, 3000000000 becomes 2147483647.
std::int32_t stored_net_seconds(std::int64_t seconds) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Result<void> store_away_segments(db::Executor& tx, std::int32_t org_num, std::int32_t user_id,
                                 std::string_view work_date, std::span<const AwaySegment> segments, bool enabled) {
    // Leaving here keeps rows stored earlier for the day, unlike an enabled call with no segments,
    // which deletes them.
    if (!enabled) return {};
    std::vector<std::int64_t> out_ids, in_ids, out_at, return_at, latest_out_at;
    std::vector<bool> has_return, abnormal;
    std::vector<std::string> out_names, in_names, statuses, reasons;
    std::vector<std::int32_t> minutes, net, folded;
    for (const AwaySegment& s : segments) {
        out_ids.push_back(s.out_punch_id);
        // Zero marks a missing return punch and NULLIF turns it back into NULL, so a real punch id
        // must not be 0.
        in_ids.push_back(s.in_punch_id.value_or(0));
        out_at.push_back(s.out_at);
        has_return.push_back(s.return_at.has_value());
        // This 0 only keeps the array as long as the others; with has_return false the CASE yields
        // NULL, not a time at the epoch.
        return_at.push_back(s.return_at.value_or(0));
        latest_out_at.push_back(s.latest_out_at);
        out_names.push_back(s.out_device_name);
        in_names.push_back(s.in_device_name);
        minutes.push_back(s.duration_minutes);
        net.push_back(stored_net_seconds(s.net_seconds));
        folded.push_back(s.folded_out_count);
        statuses.emplace_back(s.status);
        abnormal.push_back(s.is_abnormal);
        reasons.push_back(s.exempt_reason);
    }
    // The arguments follow the SQL's $1 to $17. Two segments with one out_punch_id would fail the
    // statement, as PostgreSQL refuses to update a row twice in one ON CONFLICT command. With
    // exits 11 and 12 stored and segments 12 and 15 given, 12 is updated, 15 inserted and 11
    // deleted.
    TRY_DO(tx.exec(kStoreSegments, org_num, user_id, work_date, out_ids, in_ids, out_at, has_return, return_at,
                   latest_out_at, out_names, in_names, minutes, net, folded, statuses, abnormal, reasons));
    return {};
}

}  // namespace tessaro::ta
