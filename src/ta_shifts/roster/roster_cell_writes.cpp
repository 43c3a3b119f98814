/*
 * Reads and writes many roster cells with set-based statements on the executor that the caller
 * passes, so nothing here begins or commits a transaction. The two loaders choose a statement by
 * date list or date range and by row lock, and share load_cells, which turns the rows into a map
 * by employee and date. A caller can compare its new values with that map through
 * stored_cell_equals and pass the differing cells to upsert_roster_cells. lock_roster has to come
 * first in the same transaction: FOR UPDATE locks only rows that exist and cannot hold back the
 * insert of a missing cell.
 */
#include "ta_shifts/roster/roster_cell_writes.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "core/db/locks.hpp"
#include "ta_shifts/roster_undo/nullable_array.hpp"

namespace tessaro::ta {

namespace {

// The one column list of the four selects below. load_cells reads the columns by position, so
// their order and types have to match its template arguments and the fields of
// ScheduleSnapshotRow.
#define TESSARO_STORED_CELL_COLUMNS                                                                     \
    "SELECT user_id, work_date, shift_id, is_rest_day, source, note, custom_start_minute, "             \
    "custom_end_minute, custom_flexible_minutes, custom_crosses_midnight FROM attendance_native.schedules "

constexpr std::string_view kSelectCellsOfDates = TESSARO_STORED_CELL_COLUMNS
    "WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date = ANY ($3::text[])";
constexpr std::string_view kSelectCellsOfDatesForUpdate = TESSARO_STORED_CELL_COLUMNS
    "WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date = ANY ($3::text[]) FOR UPDATE";
// The text comparison follows the calendar only because dates are stored zero-padded, year first:
// "2024-09-30" sorts before "2024-10-01".
constexpr std::string_view kSelectCellsInRange = TESSARO_STORED_CELL_COLUMNS
    "WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date >= $3::text AND work_date <= $4::text";
constexpr std::string_view kSelectCellsInRangeForUpdate = TESSARO_STORED_CELL_COLUMNS
    "WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date >= $3::text AND work_date <= $4::text "
    "FOR UPDATE";

#undef TESSARO_STORED_CELL_COLUMNS

// A new note replaces the stored one only when it is not empty.
constexpr std::string_view kUpsertCells = R"sql(
INSERT INTO attendance_native.schedules
    (org_num, user_id, work_date, shift_id, is_rest_day, source, note, custom_start_minute, custom_end_minute,
     custom_flexible_minutes, custom_crosses_midnight, updated_by, updated_at)
SELECT $1::int4, t.uid, t.wd, CASE WHEN t.is_rest THEN NULL ELSE t.sid END, t.is_rest, $3::text, t.note,
       t.cs, t.ce, t.cf, t.cc, $2::int4, now()
FROM UNNEST($4::int4[], $5::text[], $6::int8[], $7::bool[], $8::text[], $9::int4[], $10::int4[], $11::int4[],
            $12::bool[]) AS t(uid, wd, sid, is_rest, note, cs, ce, cf, cc)
ON CONFLICT (org_num, user_id, work_date) DO UPDATE SET
    shift_id = EXCLUDED.shift_id,
    is_rest_day = EXCLUDED.is_rest_day,
    source = EXCLUDED.source,
    note = CASE WHEN EXCLUDED.note <> '' THEN EXCLUDED.note ELSE attendance_native.schedules.note END,
    custom_start_minute = EXCLUDED.custom_start_minute,
    custom_end_minute = EXCLUDED.custom_end_minute,
    custom_flexible_minutes = EXCLUDED.custom_flexible_minutes,
    custom_crosses_midnight = EXCLUDED.custom_crosses_midnight,
    updated_by = EXCLUDED.updated_by,
    updated_at = now()
)sql";

// The lock belongs to the transaction and is released by its commit or rollback; there is no
// unlock statement. Taken outside a transaction block it would end with this very statement.
constexpr std::string_view kLockRoster = "SELECT pg_advisory_xact_lock($1::int, $2::int)";
// The SQLSTATE that PostgreSQL raises when a lock wait exceeds lock_timeout.
constexpr std::string_view kLockNotAvailable = "55P03";

using OptInt = std::optional<std::int32_t>;

template <class... Args>
Result<StoredCells> load_cells(db::Executor& ex, std::string_view sql, const Args&... args) {
    TRY(auto rows, (ex.query<std::int32_t, std::string, std::optional<std::int64_t>, bool, std::string, std::string,
                             OptInt, OptInt, OptInt, std::optional<bool>>(sql, args...)));
    StoredCells cells;
    cells.reserve(rows.size());
    for (auto& [user, date, shift, rest, source, note, start, end, flexible, crosses] : rows) {
        // The key takes its own copy of the date before the row below moves the string away;
        // building both in one call would leave their order to the compiler.
        auto key = std::make_pair(user, date);
        cells.insert_or_assign(std::move(key), ScheduleSnapshotRow{user, std::move(date), shift, rest,
                                                                   std::move(source), std::move(note), start, end,
                                                                   flexible, crosses});
    }
    return cells;
}

}  // namespace

Result<void> lock_roster(db::Executor& tx, std::int32_t org_num) {
    // As acquire_advisory_lock does, but a wait that outlasts the lock time-out behind another roster
    // writer (a batch of many thousand cells holds the lock for seconds) is told apart from a failure.
    const db::LockScope scope = db::LockScope::roster(org_num);
    auto done = tx.run(kLockRoster, db::make_params(scope.lock_class(), scope.second_key()));
    if (done) return {};
    // The failed statement has aborted the transaction, so the caller can only roll back and start
    // again, not retry the lock in it.
    if (done.error().sqlstate == kLockNotAvailable) return std::unexpected(kRosterBusy);
    return std::unexpected(Failure(done.error()));
}

Result<StoredCells> load_stored_cells_of_dates(db::Executor& ex, std::int32_t org_num,
                                               const std::vector<std::int32_t>& user_ids,
                                               const std::vector<std::string>& dates, RowLock lock) {
    // Without employees or dates no cell can match, so the answer is an empty map without a query,
    // and no row is locked.
    if (user_ids.empty() || dates.empty()) return StoredCells{};
    return load_cells(ex, lock == RowLock::ForUpdate ? kSelectCellsOfDatesForUpdate : kSelectCellsOfDates, org_num,
                      user_ids, dates);
}

Result<StoredCells> load_stored_cells_in_range(db::Executor& ex, std::int32_t org_num,
                                               const std::vector<std::int32_t>& user_ids, std::string_view first,
                                               std::string_view last, RowLock lock) {
    if (user_ids.empty()) return StoredCells{};
    return load_cells(ex, lock == RowLock::ForUpdate ? kSelectCellsInRangeForUpdate : kSelectCellsInRange, org_num,
                      user_ids, first, last);
}

// Compares what is stored, not what takes effect: an empty custom start differs from a custom
// start of 540 even if the shift itself starts at 540. Since the upsert stores rest cells with a
// NULL shift, a rest value equals its stored row only if it carries no shift either.
bool stored_cell_equals(const ScheduleSnapshotRow& s, const ScheduleCellValue& v) {
    return s.shift_id == v.shift_id && s.is_rest_day == v.is_rest_day && s.custom_start_minute == v.custom_start_minute &&
           s.custom_end_minute == v.custom_end_minute && s.custom_flexible_minutes == v.custom_flexible_minutes &&
           s.custom_crosses_midnight == v.custom_crosses_midnight;
}

// A (user, date) pair may occur only once within a chunk, because PostgreSQL refuses an ON
// CONFLICT DO UPDATE that would touch the same row twice in one statement. With 4500 cells the
// chunks are 0 to 1999, 2000 to 3999 and 4000 to 4499. A failing chunk ends the loop, and the
// earlier ones are undone only if the caller's transaction rolls back.
Result<void> upsert_roster_cells(db::Executor& tx, std::int32_t org_num, std::int32_t actor_id,
                                 std::string_view source, const std::vector<RosterUpsert>& cells) {
    for (std::size_t at = 0; at < cells.size(); at += kUpsertChunk) {
        const std::size_t end = std::min(cells.size(), at + kUpsertChunk);
        // One array per column, all filled in the same loop pass: UNNEST pairs them by position,
        // and a shorter one would be padded with NULLs.
        std::vector<std::int32_t> users;
        std::vector<std::string> dates, notes;
        std::vector<std::optional<std::int64_t>> shifts;
        std::vector<bool> rests;
        std::vector<OptInt> starts, ends, flexibles;
        std::vector<std::optional<bool>> crosses;
        for (std::size_t i = at; i < end; ++i) {
            const RosterUpsert& c = cells[i];
            users.push_back(c.user_id);
            dates.push_back(c.work_date);
            notes.push_back(c.note);
            shifts.push_back(c.value.shift_id);
            rests.push_back(c.value.is_rest_day);
            starts.push_back(c.value.custom_start_minute);
            ends.push_back(c.value.custom_end_minute);
            flexibles.push_back(c.value.custom_flexible_minutes);
            crosses.push_back(c.value.custom_crosses_midnight);
        }
        // The arguments follow $1 to $12 of kUpsertCells. Columns that may be empty go through
        // nullable_array, so that an unset custom time is stored as NULL and not as minute 0,
        // which is a real time of day.
        TRY_DO(tx.exec(kUpsertCells, org_num, actor_id, source, users, dates, nullable_array(shifts), rests, notes,
                       nullable_array(starts), nullable_array(ends), nullable_array(flexibles),
                       nullable_array(crosses)));
    }
    return {};
}

}  // namespace tessaro::ta
