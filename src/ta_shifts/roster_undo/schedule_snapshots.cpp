/*
 * Saves, reads and puts back the roster cells around a batch change. A snapshot has two lists: the
 * rows that existed before, and the keys of the cells the batch applied. A key without a row
 * therefore means the cell was empty, and the revert relies on this: it deletes every keyed cell,
 * then writes the saved rows. Both lists are stored as JSON text, so writer and reader must agree
 * on member names. The database work runs on the caller's executor, and committing is left to the
 * caller.
 */
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/http/readers.hpp"
#include "core/http/record.hpp"
#include "core/http/json_text.hpp"
#include "ta_shifts/roster_undo/nullable_array.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kInsertSnapshot = R"sql(
INSERT INTO attendance_native.schedule_batch_snapshots
    (org_num, actor_id, summary, from_date, to_date, affected_cells, previous_rows_json, applied_keys_json)
VALUES ($1::int4, $2::int4, $3, $4, $5, $6::int4, $7::text::jsonb, $8::text::jsonb)
RETURNING id
)sql";

constexpr std::string_view kPruneSavepoint = "SAVEPOINT schedule_snapshot_prune";
constexpr std::string_view kPruneRelease = "RELEASE SAVEPOINT schedule_snapshot_prune";
constexpr std::string_view kPruneRollback = "ROLLBACK TO SAVEPOINT schedule_snapshot_prune";
// Keeps the highest ids of one organisation and deletes the rest; snapshots of other organisations
// are not counted or touched.
constexpr std::string_view kPruneSnapshots = R"sql(
DELETE FROM attendance_native.schedule_batch_snapshots
WHERE org_num = $1::int4
  AND id NOT IN (SELECT id FROM attendance_native.schedule_batch_snapshots
                 WHERE org_num = $1::int4 ORDER BY id DESC LIMIT $2::int4)
)sql";

// UNNEST pairs the two arrays by position, so users and dates must be filled in step. A cell
// without a stored row simply yields nothing.
constexpr std::string_view kSelectRowsOfCells = R"sql(
SELECT s.user_id, s.work_date, s.shift_id, s.is_rest_day, s.source, s.note, s.custom_start_minute,
       s.custom_end_minute, s.custom_flexible_minutes, s.custom_crosses_midnight
FROM attendance_native.schedules s
WHERE s.org_num = $1::int4
  AND (s.user_id, s.work_date) IN (SELECT * FROM UNNEST($2::int4[], $3::text[]))
ORDER BY s.user_id, s.work_date
)sql";

constexpr std::string_view kDeleteCells = R"sql(
DELETE FROM attendance_native.schedules s
USING UNNEST($2::int4[], $3::text[]) AS t(uid, wd)
WHERE s.org_num = $1::int4 AND s.user_id = t.uid AND s.work_date = t.wd
)sql";

// A row of an employee whose account is gone is skipped, and a shift deleted since the snapshot is
// restored as no shift: the roster table's own keys would do the same to a stored row, and either
// would otherwise refuse the whole undo for good.
constexpr std::string_view kInsertRows = R"sql(
INSERT INTO attendance_native.schedules
    (org_num, user_id, work_date, shift_id, is_rest_day, source, note, custom_start_minute, custom_end_minute,
     custom_flexible_minutes, custom_crosses_midnight, updated_by, updated_at)
SELECT $1::int4, t.uid, t.wd,
       CASE WHEN EXISTS (SELECT 1 FROM attendance_native.shifts sh WHERE sh.id = t.sid) THEN t.sid END,
       t.is_rest, t.src, t.note, t.cs, t.ce, t.cf, t.cc, $2::int4, now()
FROM UNNEST($3::int4[], $4::text[], $5::int8[], $6::bool[], $7::text[], $8::text[],
            $9::int4[], $10::int4[], $11::int4[], $12::bool[])
     AS t(uid, wd, sid, is_rest, src, note, cs, ce, cf, cc)
WHERE EXISTS (SELECT 1 FROM vorn_common.think_admin a WHERE a.id = t.uid)
ON CONFLICT (org_num, user_id, work_date) DO UPDATE SET
    shift_id = EXCLUDED.shift_id,
    is_rest_day = EXCLUDED.is_rest_day,
    source = EXCLUDED.source,
    note = EXCLUDED.note,
    custom_start_minute = EXCLUDED.custom_start_minute,
    custom_end_minute = EXCLUDED.custom_end_minute,
    custom_flexible_minutes = EXCLUDED.custom_flexible_minutes,
    custom_crosses_midnight = EXCLUDED.custom_crosses_midnight,
    updated_by = EXCLUDED.updated_by,
    updated_at = now()
)sql";

// The stored JSON shape of a key. Its field names must stay equal to the members written by
// snapshot_keys_json_text, or saved snapshots can no longer be decoded.
struct StoredKey {
    std::int32_t u = 0;
    std::string d;
    TESSARO_FIELDS(StoredKey, u, d)
};

// All or nothing: one element that is not an object or does not decode rejects the whole list. The
// result nullopt means unreadable text, while "[]" gives a present but empty list.
template <class Stored>
std::optional<std::vector<Stored>> read_object_list(std::string_view text) {
    auto doc = http::parse_json_body_text(text);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<Stored> out;
    out.reserve(doc->size());
    for (const Json& element : *doc) {
        if (!element.is_object()) return std::nullopt;
        Stored s;
        json_decode::DecodeError err;
        if (!json_decode::decode_record(element, s, err)) return std::nullopt;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

// In the order the rows were always stored in; the reader takes any order.
std::string schedule_rows_json_text(const std::vector<ScheduleSnapshotRow>& rows) {
    std::string out;
    {
        // The writer works on the output string, so its block ends before that string is returned.
        http::JsonText j(out, 2 + rows.size() * 240);
        j.begin_array();
        for (const ScheduleSnapshotRow& r : rows) {
            j.begin_object();
            // These names are a storage format: snapshots saved earlier are read back by them, so
            // renaming one affects undos of batches already made.
            j.member<"user_id">(r.user_id);
            j.member<"work_date">(r.work_date);
            j.member<"shift_id">(r.shift_id);
            j.member<"is_rest_day">(r.is_rest_day);
            j.member<"source">(r.source);
            j.member<"note">(r.note);
            j.member<"custom_start_minute">(r.custom_start_minute);
            j.member<"custom_end_minute">(r.custom_end_minute);
            j.member<"custom_flexible_minutes">(r.custom_flexible_minutes);
            j.member<"custom_crosses_midnight">(r.custom_crosses_midnight);
            j.end_object();
        }
        j.end_array();
    }
    return out;
}

std::string snapshot_keys_json_text(const std::vector<SnapshotKey>& keys) {
    std::string out;
    {
        http::JsonText j(out, 2 + keys.size() * 32);
        j.begin_array();
        for (const SnapshotKey& k : keys) {
            j.begin_object();
            j.member<"u">(k.u);
            j.member<"d">(k.d);
            j.end_object();
        }
        j.end_array();
    }
    return out;
}

std::optional<std::vector<ScheduleSnapshotRow>> deserialize_schedule_snapshot_row(std::string_view text) {
    return read_object_list<ScheduleSnapshotRow>(text);
}

std::optional<std::vector<SnapshotKey>> deserialize_snapshot_key(std::string_view text) {
    auto stored = read_object_list<StoredKey>(text);
    if (!stored) return std::nullopt;
    std::vector<SnapshotKey> keys;
    keys.reserve(stored->size());
    // The keys are decoded as StoredKey and then moved over, which keeps the JSON mapping out of
    // SnapshotKey itself.
    for (StoredKey& s : *stored) keys.push_back(SnapshotKey{s.u, std::move(s.d)});
    return keys;
}

// Must run before the batch writes its cells, or the snapshot would record the new state. With
// keys for employee 7 on May 1 and May 2 and a row only on May 1, one row comes back; a later undo
// empties May 2 and restores May 1.
Result<std::vector<ScheduleSnapshotRow>> load_schedule_rows(db::Executor& tx, std::int32_t org_num,
                                                            const std::vector<SnapshotKey>& keys) {
    std::vector<ScheduleSnapshotRow> rows;
    if (keys.empty()) return rows;
    std::vector<std::int32_t> users;
    std::vector<std::string> dates;
    users.reserve(keys.size());
    dates.reserve(keys.size());
    for (const SnapshotKey& k : keys) {
        users.push_back(k.u);
        dates.push_back(k.d);
    }
    using OptInt = std::optional<std::int32_t>;
    // The type list follows the column order of the statement, and the optional types mark the
    // columns that may be NULL. Changing one side means changing the other, and the unpacking
    // below as well.
    TRY(auto found, (tx.query<std::int32_t, std::string, std::optional<std::int64_t>, bool, std::string, std::string,
                              OptInt, OptInt, OptInt, std::optional<bool>>(kSelectRowsOfCells, org_num, users, dates)));
    rows.reserve(found.size());
    for (auto& [user, date, shift, rest, source, note, start, end, flexible, crosses] : found)
        rows.push_back(ScheduleSnapshotRow{user, std::move(date), shift, rest, std::move(source), std::move(note),
                                           start, end, flexible, crosses});
    return rows;
}

// The applied keys should name each cell the batch wrote, including those that were empty before,
// since an undo deletes just these.
Result<std::int64_t> save_schedule_batch_snapshot(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                                  std::string_view summary, std::string_view from_date,
                                                  std::string_view to_date,
                                                  const std::vector<ScheduleSnapshotRow>& previous_rows,
                                                  const std::vector<SnapshotKey>& applied_keys) {
    // The count column is a 32-bit integer, so a larger size is held at its maximum instead of
    // wrapping. The key list itself is stored in full.
    const auto affected = static_cast<std::int32_t>(
        std::min<std::size_t>(applied_keys.size(), static_cast<std::size_t>(INT32_MAX)));
    // Unlike the prune below, a failed insert is returned to the caller, because a change without
    // its snapshot could not be undone. Inserting first also lets the new snapshot count among the
    // kept ones.
    TRY(std::int64_t id, tx.query_one<std::int64_t>(kInsertSnapshot, org_num, actor_id, summary, from_date, to_date,
                                                    affected, schedule_rows_json_text(previous_rows),
                                                    snapshot_keys_json_text(applied_keys)));
    // A failed statement would leave the caller's transaction unable to commit its change; the
    // savepoint confines the failure to the prune.
    if (tx.exec(kPruneSavepoint)) {
        // A failed prune is rolled back to the savepoint, which makes the transaction usable
        // again, and the new id is returned either way. Old snapshots then stay until a later save
        // prunes them.
        if (tx.exec(kPruneSnapshots, org_num, static_cast<std::int32_t>(kKeptSnapshots)))
            (void)tx.exec(kPruneRelease);
        else
            (void)tx.exec(kPruneRollback);
    }
    return id;
}

// All deletes finish before the first insert. Were the two mixed chunk by chunk, a later delete
// could remove a row just restored.
Result<void> revert_schedule_cells(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                   const std::vector<ScheduleSnapshotRow>& previous_rows,
                                   const std::vector<SnapshotKey>& applied_keys) {
    // Chunks bound the size of each statement's arrays. With five cells and a chunk of two, the
    // passes would cover 0 to 1, 2 to 3 and 4 alone.
    for (std::size_t at = 0; at < applied_keys.size(); at += kRevertChunk) {
        std::size_t end = std::min(applied_keys.size(), at + kRevertChunk);
        std::vector<std::int32_t> users;
        std::vector<std::string> dates;
        for (std::size_t i = at; i < end; ++i) {
            users.push_back(applied_keys[i].u);
            dates.push_back(applied_keys[i].d);
        }
        TRY_DO(tx.exec(kDeleteCells, org_num, users, dates));
    }

    // One statement may write a cell once; a cell saved twice takes its last row, as writing the rows
    // one after another would.
    std::map<std::pair<std::int32_t, std::string_view>, std::size_t> last_of;
    // A later row of the same cell overwrites the index of an earlier one. The map's keys view the
    // dates inside previous_rows, so that list must outlive the map.
    for (std::size_t i = 0; i < previous_rows.size(); ++i)
        last_of[{previous_rows[i].user_id, previous_rows[i].work_date}] = i;
    std::vector<const ScheduleSnapshotRow*> rows;
    rows.reserve(last_of.size());
    // For cells A, B, A the map holds 2 for A and 1 for B, so rows 1 and 2 are kept, in their
    // saved order. Without this, PostgreSQL would refuse an upsert that hits the same row twice.
    for (std::size_t i = 0; i < previous_rows.size(); ++i)
        if (last_of[{previous_rows[i].user_id, previous_rows[i].work_date}] == i) rows.push_back(&previous_rows[i]);

    for (std::size_t at = 0; at < rows.size(); at += kRevertChunk) {
        std::size_t end = std::min(rows.size(), at + kRevertChunk);
        std::vector<std::int32_t> users;
        std::vector<std::string> dates, sources, notes;
        std::vector<std::optional<std::int64_t>> shifts;
        // Rest flags are always present in a saved row, yet are wrapped as optional because
        // nullable_array accepts only optional elements.
        std::vector<std::optional<bool>> rests, crosses;
        std::vector<std::optional<std::int32_t>> starts, ends, flexibles;
        for (std::size_t i = at; i < end; ++i) {
            const ScheduleSnapshotRow& r = *rows[i];
            // Each pass adds one element to all ten lists. They must stay equally long, since
            // UNNEST fills a shorter array with NULL and values are matched by position.
            users.push_back(r.user_id);
            dates.push_back(r.work_date);
            shifts.push_back(r.shift_id);
            rests.push_back(r.is_rest_day);
            sources.push_back(r.source);
            notes.push_back(r.note);
            starts.push_back(r.custom_start_minute);
            ends.push_back(r.custom_end_minute);
            flexibles.push_back(r.custom_flexible_minutes);
            crosses.push_back(r.custom_crosses_midnight);
        }
        // The arguments follow $1 to $12 in order. Lists with possible gaps travel as text such as
        // "{5,NULL}" and are cast in the statement. A saved row whose cell still exists, for
        // instance because its key is not in the applied list, is overwritten through the conflict
        // clause.
        TRY_DO(tx.exec(kInsertRows, org_num, actor_id, users, dates, nullable_array(shifts), nullable_array(rests),
                       sources, notes, nullable_array(starts), nullable_array(ends), nullable_array(flexibles),
                       nullable_array(crosses)));
    }
    return {};
}

}  // namespace tessaro::ta
