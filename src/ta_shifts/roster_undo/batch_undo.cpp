/*
 * Takes back one batch roster change inside a single transaction and then refreshes the day
 * results it affected. The snapshot is read first without a lock, which gives quick refusals; the
 * roster lock and the conditional mark then decide which undo goes ahead. Only after the mark
 * succeeds are cells reverted, and only after the commit are days recomputed. The route adds the
 * permission test before this work and the audit entry after it.
 */
#include "ta_shifts/roster_undo/batch_undo.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/roster/roster_access.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster_undo/schedule_recompute.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

namespace tessaro::ta {

namespace {

// The organisation is part of the condition, so another organisation's batch id is answered like
// one that does not exist.
constexpr std::string_view kSelectSnapshot = R"sql(
SELECT id, previous_rows_json::text, applied_keys_json::text, undone_at IS NOT NULL
FROM attendance_native.schedule_batch_snapshots
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

// The mark claims the snapshot: of two undos that both read it as pending, the second waits for the
// first's row lock here and then finds the mark set.
constexpr std::string_view kMarkUndone = R"sql(
UPDATE attendance_native.schedule_batch_snapshots SET undone_at = now()
WHERE id = $1::int8 AND org_num = $2::int4 AND undone_at IS NULL
)sql";

}  // namespace

Result<BatchUndoOutcome> undo_schedule_snapshot(const db::DbPool& pool, std::int32_t org_num, std::int32_t actor_id,
                                                std::int64_t batch_id, const Clock& clock) {
    TRY(auto snapshot, (pool.query_opt<std::int64_t, std::string, std::string, bool>(kSelectSnapshot, batch_id,
                                                                                      org_num)));
    if (!snapshot) return std::unexpected(kSnapshotMissing);
    const auto& [id, rows_text, keys_text, already_undone] = *snapshot;
    // This check only spares a transaction for the plain case; the row count of the mark below is
    // what settles a race.
    if (already_undone) return std::unexpected(kSnapshotUndone);

    std::vector<ScheduleSnapshotRow> rows = deserialize_schedule_snapshot_row(rows_text).value_or(std::vector<ScheduleSnapshotRow>{});
    std::vector<SnapshotKey> keys = deserialize_snapshot_key(keys_text).value_or(std::vector<SnapshotKey>{});

    TRY(db::Tx tx, pool.begin());
    // Serialised with the batch tools, which decide on the cells they read under this lock.
    TRY_DO(lock_roster(tx, org_num));
    TRY(std::uint64_t marked, tx.exec(kMarkUndone, batch_id, org_num));
    if (marked == 0) return std::unexpected(kSnapshotUndone);
    // The revert runs after the mark, so an undo that lost the race has not touched a cell. An
    // error here returns before the commit.
    TRY_DO(revert_schedule_cells(tx, org_num, actor_id, rows, keys));
    TRY_DO(tx.commit());

    std::vector<std::pair<std::int32_t, std::string>> days;
    days.reserve(keys.size());
    // The days come from the applied keys, not the saved rows, because cells that were empty
    // before the batch have a key but no row.
    for (const SnapshotKey& k : keys) days.emplace_back(k.u, k.d);
    // The recompute works on the pool, outside this transaction, so it would not see the restored
    // cells before the commit.
    recompute_schedule_days(pool, org_num, days, clock);
    // Both counts are the lengths of the saved lists, not row counts reported by the statements.
    return BatchUndoOutcome{batch_id, rows.size(), keys.size()};
}

Result<http::Response> undo_schedule_batch(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t batch_id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_roster_writer(who));

    TRY(BatchUndoOutcome done, undo_schedule_snapshot(pool, who.org_num, who.user_id, batch_id, clock));
    // Reached only when the undo succeeded, so a refused or failed one leaves no audit entry from
    // here.
    records::write_audit(pool, who.org_num, who.user_id, "ta.schedule.undo", batch_id);
    return json_response(Json{{"ok", true},
                              {"batch_id", done.batch_id},
                              {"restored", done.restored},
                              {"reverted_cells", done.reverted_cells}});
}

}  // namespace tessaro::ta
