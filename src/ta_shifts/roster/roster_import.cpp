/*
 * Applies the rows of a schedule import to the roster, or only reports what they would change. The
 * route resolves the user, the input and the department scope, then import_schedules has the rows
 * read into cells and keeps one cell per employee and date. decide_import compares those cells
 * with the stored ones and collects writes, counts and preview rows without touching the database,
 * so a dry run and a real import decide by the same rules. A real import takes the roster lock
 * before reading the stored cells, and writes the changes and their undo snapshot in one
 * transaction. Recomputing the changed days comes after the commit.
 */
#include "ta_shifts/roster/roster_import.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/roster/import_rows.hpp"
#include "ta_shifts/roster/roster_access.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster_undo/approved_request_days.hpp"
#include "ta_shifts/roster_undo/schedule_recompute.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

namespace tessaro::ta {

namespace {

// A rest cell drops whatever shift or custom times the import cell carries. Clear has no value of
// its own and must be handled before this call, as decide_import does; here it would be taken for
// a shift cell. The braces fill the fields by position, so they depend on the field order of
// ScheduleCellValue.
ScheduleCellValue cell_value(const ImportCell& c) {
    if (c.kind == ImportCell::Kind::Rest) return ScheduleCellValue::rest();
    return {c.shift_id, false, c.custom_start_minute, c.custom_end_minute, c.custom_flexible_minutes,
            c.custom_crosses_midnight};
}

// A null row means that nothing is stored for that day and gets the label for "not scheduled".
std::string stored_label(const ScheduleSnapshotRow* s, const LabelShifts& shifts) {
    if (!s) return "未排班";
    return format_schedule_cell_label(s->is_rest_day, s->shift_id, s->custom_start_minute, s->custom_end_minute,
                                      s->custom_crosses_midnight, shifts);
}

// Each decided cell raises exactly one of the six counters. upserts holds the added and
// overwritten cells, deletes the cleared ones, previous_rows the old rows of overwritten and
// cleared ones, and applied_keys all three kinds. With 3 added, 2 overwritten and 1 cleared there
// are 5 upserts, 1 delete, 3 previous rows and 6 applied keys. A key without a previous row
// therefore marks a cell that did not exist before.
struct ImportOutcome {
    std::vector<RosterUpsert> upserts;
    std::vector<SnapshotKey> deletes;
    std::vector<ScheduleSnapshotRow> previous_rows;
    std::vector<SnapshotKey> applied_keys;
    std::uint64_t add = 0, overwrite = 0, clear = 0, skipped_existing = 0, skipped_leave = 0, unchanged = 0;
    Json preview = Json::array();

    std::uint64_t applied() const { return add + overwrite + clear; }
};

void push_import_preview_row(Json& preview, const ImportCell& cell, const ImportEmployee* employee,
                             const std::string& old_label, const std::string& new_label, std::string_view kind) {
    // Past the limit the row is dropped silently, while the caller's counters go on, so the
    // preview can be shorter than the counts suggest.
    if (preview.size() >= kMaxImportPreviewItems) return;
    preview.push_back(Json{{"change_kind", kind},
                           {"department_name", employee ? employee->department_name : ""},
                           {"employee_name", employee ? employee->name : ""},
                           {"employee_no", employee ? employee->employee_no : ""},
                           {"new_label", new_label},
                           {"old_label", old_label},
                           {"row_no", cell.row_no},
                           {"user_id", cell.user_id},
                           {"work_date", cell.work_date}});
}

// The order of the tests decides the outcome. Clearing comes first, so neither leave days nor
// fill_empty_only hold it back. Leave comes before the existing-cell test, so a filled leave day
// counts as skipped_leave. With fill_empty_only a stored cell counts as skipped_existing even when
// it equals the new value. Unchanged cells get no preview row.
ImportOutcome decide_import(const std::vector<ImportCell>& cells, const ImportTables& tables,
                            const StoredCells& stored, const std::set<EmployeeDay>& leave_days,
                            bool fill_empty_only) {
    ImportOutcome o;
    for (const ImportCell& c : cells) {
        const auto key = std::make_pair(c.user_id, c.work_date);
        auto found = stored.find(key);
        const ScheduleSnapshotRow* s = found == stored.end() ? nullptr : &found->second;
        auto e = tables.employees.find(c.user_id);
        const ImportEmployee* employee = e == tables.employees.end() ? nullptr : &e->second;
        // Labels are written for the preview only, which holds the first items.
        const bool previewed = o.preview.size() < kMaxImportPreviewItems;
        // A cell adds at most one preview row, so if there was room here there is still room at
        // the push, and no row goes out with labels left empty for lack of room.
        const std::string old_label = previewed ? stored_label(s, tables.shifts) : std::string();
        if (c.kind == ImportCell::Kind::Clear) {
            if (!s) {
                ++o.unchanged;
                continue;
            }
            ++o.clear;
            o.previous_rows.push_back(*s);
            o.applied_keys.push_back({c.user_id, c.work_date});
            o.deletes.push_back({c.user_id, c.work_date});
            push_import_preview_row(o.preview, c, employee, old_label, "清空", "clear");
            continue;
        }
        const ScheduleCellValue value = cell_value(c);
        const std::string new_label =
            previewed ? format_schedule_cell_label(value.is_rest_day, value.shift_id, value.custom_start_minute,
                                                   value.custom_end_minute, value.custom_crosses_midnight,
                                                   tables.shifts)
                      : std::string();
        if (leave_days.contains(key)) {
            ++o.skipped_leave;
            push_import_preview_row(o.preview, c, employee, old_label, new_label, "skip_leave");
        } else if (fill_empty_only && s) {
            ++o.skipped_existing;
            push_import_preview_row(o.preview, c, employee, old_label, new_label, "skip_existing");
        } else if (s && stored_cell_equals(*s, value)) {
            ++o.unchanged;
        } else {
            if (s) {
                ++o.overwrite;
                o.previous_rows.push_back(*s);
            } else {
                ++o.add;
            }
            o.applied_keys.push_back({c.user_id, c.work_date});
            o.upserts.push_back({c.user_id, c.work_date, value, c.note});
            push_import_preview_row(o.preview, c, employee, old_label, new_label, s ? "overwrite" : "add");
        }
    }
    return o;
}

// Of several cells of one employee and date the last in row order survives, in its place.
std::vector<ImportCell> last_cell_of_each_day(std::vector<ImportCell> cells) {
    // For cells A, B, A of the same date the map ends as A to 2 and B to 1, so the result is B,
    // then the second A. Without this step both A cells would be compared with the same stored
    // row, counted twice and written under one key.
    std::unordered_map<std::pair<std::int32_t, std::string>, std::size_t, CellKeyHash> last;
    for (std::size_t i = 0; i < cells.size(); ++i) last[{cells[i].user_id, cells[i].work_date}] = i;
    std::vector<ImportCell> kept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (last[{cells[i].user_id, cells[i].work_date}] == i) kept.push_back(std::move(cells[i]));
    return kept;
}

}  // namespace

Result<Json> import_schedules(const db::DbPool& pool, const DepartmentScope& scope, const ImportSchedulesInput& input,
                              std::int32_t org_num, std::int32_t actor_id, std::string_view source,
                              const Clock& clock) {
    TRY(ImportRows rows, read_import_rows(pool, scope, input, org_num, clock));
    const std::vector<ImportCell> cells = last_cell_of_each_day(std::move(rows.cells));

    std::vector<std::int32_t> users;
    std::string first, last;
    {
        // Collects the distinct employees in order of first appearance and the span of dates.
        // Dates are compared as text, which follows the calendar only for zero-padded
        // year-month-day: "2024-09-30" sorts before "2024-10-01", but "2024-9-30" would sort after
        // it.
        std::unordered_set<std::int32_t> seen;
        for (const ImportCell& c : cells) {
            if (seen.insert(c.user_id).second) users.push_back(c.user_id);
            if (first.empty() || c.work_date < first) first = c.work_date;
            if (last.empty() || c.work_date > last) last = c.work_date;
        }
    }
    std::set<EmployeeDay> leave_days;
    // Without the option the set stays empty and no cell is skipped for leave. The test for cells
    // also keeps the empty first and last from being used as a range.
    if (input.skip_approved_leaves && !cells.empty()) {
        TRY(leave_days, collect_approved_request_days(pool, org_num, users, first, last));
    }
    // An absent policy, or one with another text, lets the import overwrite stored cells.
    const bool fill_empty_only = input.conflict_policy && *input.conflict_policy == "fill_empty_only";

    ImportOutcome o;
    std::optional<std::int64_t> batch_id;
    if (cells.empty()) {
        // Nothing to compare: no stored cell is read.
    } else if (input.dry_run) {
        // The preview takes no roster lock, so a later real import reads the cells again and may
        // reach other counts.
        TRY(db::Tx read, pool.begin());
        TRY(StoredCells stored, load_stored_cells_in_range(read, org_num, users, first, last, RowLock::None));
        TRY_DO(read.commit());
        o = decide_import(cells, rows.tables, stored, leave_days, fill_empty_only);
    } else {
        // Decided on the cells as they stand once no other roster writer of the organisation can
        // change them before this transaction ends; a transaction with nothing to write rolls back.
        TRY(db::Tx tx, pool.begin());
        TRY_DO(lock_roster(tx, org_num));
        TRY(StoredCells stored, load_stored_cells_in_range(tx, org_num, users, first, last, RowLock::ForUpdate));
        o = decide_import(cells, rows.tables, stored, leave_days, fill_empty_only);
        // previous_rows already holds copies of the rows needed for undo, so the map can be
        // emptied before the writes.
        stored.clear();
        if (!o.upserts.empty() || !o.deletes.empty()) {
            // Only one cell per employee and date is left, so no key is both deleted and upserted.
            if (!o.deletes.empty()) {
                TRY_DO(revert_schedule_cells(tx, org_num, actor_id, {}, o.deletes));
            }
            TRY_DO(upsert_roster_cells(tx, org_num, actor_id, source, o.upserts));
            // The first number counts the employees in the import, including those whose cells
            // were all skipped or unchanged; the second counts applied cells. Three employees with
            // 12 applied cells give "Excel导入 · 3人 · 12格".
            const std::string summary = "Excel导入 · " + std::to_string(users.size()) + "人 · " +
                                        std::to_string(o.applied()) + "格";
            // Saved in the same transaction as the cells, so neither is committed without the
            // other.
            TRY(batch_id, save_schedule_batch_snapshot(tx, org_num, actor_id, summary, first, last, o.previous_rows,
                                                       o.applied_keys));
            TRY_DO(tx.commit());
            std::vector<std::pair<std::int32_t, std::string>> days;
            days.reserve(o.applied_keys.size());
            for (const SnapshotKey& k : o.applied_keys) days.emplace_back(k.u, k.d);
            // Runs on the pool, whose other connections see the new cells only once they are
            // committed. Its result does not enter the answer.
            recompute_schedule_days(pool, org_num, days, clock);
        }
    }

    Json errors = Json::array();
    for (const ImportErrorRow& e : rows.error_rows)
        errors.push_back(Json{{"employee_key", e.employee_key},
                              {"reason", e.reason},
                              {"row_no", e.row_no},
                              {"shift_key", e.shift_key},
                              {"work_date", e.work_date}});
    // skipped_rows adds up skipped, faulty and blank entries: 4 existing, 2 errors, 1 leave and 5
    // blanks give 12. Unchanged cells count as valid instead, so 6 applied and 3 unchanged give 9.
    // In a dry run applied_cells is what would be written, and batch_id is null there as well as
    // when nothing was written.
    return Json{{"add_count", o.add},
                {"applied_cells", o.applied()},
                {"batch_id", batch_id ? Json(*batch_id) : Json(nullptr)},
                {"blank_kept", rows.blank_count},
                {"clear_count", o.clear},
                {"dry_run", input.dry_run},
                {"error_count", rows.error_count},
                {"error_rows", std::move(errors)},
                {"matched_users", users.size()},
                {"ok", true},
                {"overwrite_count", o.overwrite},
                {"preview_items", std::move(o.preview)},
                {"skipped_existing", o.skipped_existing},
                {"skipped_leave", o.skipped_leave},
                {"skipped_rows", o.skipped_existing + rows.error_count + o.skipped_leave + rows.blank_count},
                {"total_rows", input.rows.size()},
                {"unchanged_count", o.unchanged},
                {"valid_cells", o.applied() + o.unchanged},
                {"warnings", rows.warnings}};
}

// The body is read before the writer check, so a body that fails to read is answered with its own
// error even for a user who may not write.
Result<http::Response> import_schedules_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(ImportSchedulesInput input, http::read_json<ImportSchedulesInput>(req));
    TRY_DO(require_roster_writer(who));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(Json answer, import_schedules(pool, scope, input, who.org_num, who.user_id, "import", clock));
    // A dry run leaves no audit entry; a real import writes one even when it applied 0 cells.
    if (!input.dry_run)
        records::write_audit(pool, who.org_num, who.user_id, "ta.schedule.import",
                             answer["applied_cells"].get<std::int64_t>());
    return json_response(answer);
}

}  // namespace tessaro::ta
