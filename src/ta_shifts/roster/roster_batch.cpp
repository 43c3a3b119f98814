/*
 * Plans and writes one schedule batch: the request becomes a list of dates and a list of
 * employees, and decide_batch walks their product cell by cell. prepare_batch first gathers what
 * does not depend on the stored cells into a BatchContext; the stored cells and the copy sources
 * are then loaded inside a transaction. A dry run and a real run share decide_batch and so follow
 * the same rules, but only the real run takes the roster lock, writes cells and saves a snapshot.
 * Recomputing the touched days and writing the audit entry come after the commit.
 */
#include "ta_shifts/roster/roster_batch.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/mod/shift_list.hpp"
#include "ta_shifts/roster/batch_cell_rules.hpp"
#include "ta_shifts/roster/bulk_employees.hpp"
#include "ta_shifts/roster/cell_labels.hpp"
#include "ta_shifts/roster/group_members.hpp"
#include "ta_shifts/roster/roster_access.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster_undo/approved_request_days.hpp"
#include "ta_shifts/roster_undo/schedule_recompute.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadChosenDates{400, "请至少选择 1 个有效日期（单次上限 62 天）"};
constexpr ApiError kBadFrom{400, "开始日期无效"};
constexpr ApiError kBadTo{400, "结束日期无效"};
constexpr ApiError kBadSpan{400, "批量排班跨度须在 1～62 天内"};
constexpr ApiError kForeignShift{400, "指定班次不属于当前组织"};
constexpr ApiError kForeignRotationShift{400, "轮班序列中包含无效班次"};
constexpr ApiError kNobodySelected{400, "未匹配到需要排班的员工"};

constexpr std::size_t kMaxChosenDates = 62;
constexpr int kMaxSpanDays = 62;
// Limits the preview rows only; the counters of a dry run still cover every selected employee.
constexpr std::size_t kPreviewEmployees = 30;

// The dates are compared as text, which follows calendar order as long as they are zero-padded
// year-month-day.
constexpr std::string_view kSelectHolidayKinds = R"sql(
SELECT work_date, kind FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

constexpr std::string_view kSelectCopySources = R"sql(
SELECT user_id, work_date, shift_id, is_rest_day, custom_start_minute, custom_end_minute, custom_flexible_minutes,
       custom_crosses_midnight
FROM attendance_native.schedules
WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date >= $3::text AND work_date <= $4::text
)sql";

// The two vectors run in parallel: texts[i] is dates[i] formatted, and decide_batch relies on the
// shared index.
struct PlannedDates {
    std::vector<LocalDate> dates;
    std::vector<std::string> texts;
};

// A successful plan has at least one date, in ascending order without duplicates. Later code
// depends on this when it takes front() and back() as the first and last day of the batch. Chosen
// dates count in mode "once" only; other modes, and "once" without chosen dates, use the from/to
// range.
Result<PlannedDates> plan_batch_dates(std::string_view mode, const BatchScheduleInput& in) {
    PlannedDates plan;
    if (mode == "once" && !in.selected_dates.empty()) {
        // The set sorts the dates and drops repeats before the limit is checked. Unreadable texts
        // are passed over, so the request fails only when no readable date remains or too many do.
        std::set<LocalDate> chosen;
        for (const std::string& text : in.selected_dates)
            if (auto d = parse_ymd_date(text)) chosen.insert(*d);
        if (chosen.empty() || chosen.size() > kMaxChosenDates) return std::unexpected(kBadChosenDates);
        plan.dates.assign(chosen.begin(), chosen.end());
    } else {
        auto from = parse_ymd_date(in.from);
        if (!from) return std::unexpected(kBadFrom);
        auto to = parse_ymd_date(in.to);
        if (!to) return std::unexpected(kBadTo);
        if (*to < *from || (*to - *from).count() > kMaxSpanDays) return std::unexpected(kBadSpan);
        // Both ends are included: 2026-03-30 to 2026-04-02 gives four dates, and equal ends give
        // one.
        for (LocalDate d = *from; d <= *to; d += std::chrono::days{1}) plan.dates.push_back(d);
    }
    for (LocalDate d : plan.dates) plan.texts.push_back(format_ymd(d));
    return plan;
}

struct BatchShifts {
    LabelShifts labels;
    std::unordered_map<std::int64_t, std::string> colors;
    std::optional<std::int64_t> first_enabled;  // the default first, then by id
};

// Labels and colours take in disabled shifts too, so that a stored cell using one can still be
// named. Only first_enabled looks at the flag, and it relies on the order of the rows given.
BatchShifts batch_shifts(const std::vector<ShiftRow>& rows) {
    BatchShifts s;
    for (const ShiftRow& r : rows) {
        s.labels.emplace(r.id, LabelShift{r.name, r.start_minute, r.end_minute});
        s.colors.emplace(r.id, r.color_token);
        if (r.enabled && !s.first_enabled) s.first_enabled = r.id;
    }
    return s;
}

// Checks every shift id in the request, whether or not the chosen mode will use it. A rotation
// slot without an id passes, as it names no shift to verify.
Result<void> check_batch_shifts(const BatchScheduleInput& in, const BatchShifts& shifts) {
    auto known = [&](std::int64_t id) { return shifts.labels.contains(id); };
    if (in.shift_id && !known(*in.shift_id)) return std::unexpected(kForeignShift);
    for (const RotationSlotInput& slot : in.rotation_slots)
        if (slot.shift_id && !known(*slot.shift_id)) return std::unexpected(kForeignRotationShift);
    for (const auto& id : in.rotation_shift_ids)
        if (id && !known(*id)) return std::unexpected(kForeignRotationShift);
    return {};
}

// The id filter of the request: `user_ids` above 0 (none given: no filter), joined with the members of
// the named groups when there are any.
std::optional<std::vector<std::int32_t>> batch_id_filter(const BatchScheduleInput& in,
                                                         const std::optional<std::vector<std::int32_t>>& members) {
    // No value and an empty list differ here: without user_ids there is no id filter, but user_ids
    // of {0, -3} leaves a filter with no ids in it.
    std::optional<std::vector<std::int32_t>> ids;
    if (!in.user_ids.empty()) {
        ids.emplace();
        for (std::int32_t id : in.user_ids)
            if (id > 0) ids->push_back(id);
    }
    // Groups widen the selection rather than narrow it: ids 5 and 7 with members 7 and 9 give 5,
    // 7, 9. Once members is set, even to an empty list, the result is a filter.
    if (members) {
        std::unordered_set<std::int32_t> seen;
        std::vector<std::int32_t> joined;
        for (std::int32_t id : ids.value_or(std::vector<std::int32_t>{}))
            if (seen.insert(id).second) joined.push_back(id);
        for (std::int32_t id : *members)
            if (seen.insert(id).second) joined.push_back(id);
        ids = std::move(joined);
    }
    return ids;
}

using CopySources = std::unordered_map<std::pair<std::int32_t, std::string>, ScheduleCellValue, CellKeyHash>;

// Reads the cells that a copy mode takes its values from and files them under the date they will
// be copied to, so decide_batch can look them up with the key of the target cell. Other modes get
// an empty map without a query.
Result<CopySources> load_copy_sources(db::Executor& ex, std::int32_t org_num, std::string_view mode,
                                      const std::vector<std::int32_t>& users, const PlannedDates& plan) {
    CopySources sources;
    // Both distances are whole weeks, so the weekday is kept: with 28 days, Monday 2026-04-06
    // copies from Monday 2026-03-09 and not from the 6th of March.
    int back = mode == "copy_prev_week" ? 7 : mode == "copy_prev_month" ? 28 : 0;
    if (back == 0) return sources;
    const std::chrono::days shift{back};
    using OptInt = std::optional<std::int32_t>;
    TRY(auto rows, (ex.query<std::int32_t, std::string, std::optional<std::int64_t>, bool, OptInt, OptInt, OptInt,
                             std::optional<bool>>(kSelectCopySources, org_num, users,
                                                  format_ymd(plan.dates.front() - shift),
                                                  format_ymd(plan.dates.back() - shift))));
    for (auto& [user, date, shift_id, rest, start, end, flexible, crosses] : rows) {
        auto d = parse_ymd_date(date);
        // A stored date that cannot be read has no target day, so the row is left out instead of
        // failing the batch.
        if (!d) continue;
        // The key moves forward by the same distance: with 7 days, a cell of 2026-03-02 is stored
        // under 2026-03-09.
        sources.insert_or_assign({user, format_ymd(*d + shift)},
                                 ScheduleCellValue{shift_id, rest, start, end, flexible, crosses});
    }
    return sources;
}

struct BatchContext {
    std::string mode;
    // Borrowed from the caller, so the request must outlive this context.
    const BatchScheduleInput* input = nullptr;
    PlannedDates plan;
    BatchShifts shifts;
    std::vector<BulkEmployee> employees;
    // The ids of employees in the same order, kept apart because the queries take a plain array.
    std::vector<std::int32_t> ids;
    std::unordered_map<std::string, std::string> holiday_kinds;
    std::set<EmployeeDay> leave_days;
    std::optional<std::int64_t> default_shift;
    bool fill_empty_only = false;
};

// The lists follow the counters: upserts holds the added and overwritten cells, clear_keys the
// cleared ones, previous_rows the old content of overwritten and cleared ones, and applied_keys
// all three kinds. A key in applied_keys without a previous row is therefore a cell that was empty
// before the batch. skipped_holiday stands apart, since a cell counted there is counted again
// under its actual result.
struct BatchOutcome {
    std::vector<RosterUpsert> upserts;
    std::vector<SnapshotKey> clear_keys;
    std::vector<ScheduleSnapshotRow> previous_rows;
    std::vector<SnapshotKey> applied_keys;
    std::uint64_t add = 0, overwrite = 0, clear = 0, skipped_existing = 0, skipped_holiday = 0, skipped_leave = 0,
                  unchanged = 0;
    Json preview_rows = Json::array();

    std::uint64_t total_changes() const { return add + overwrite + clear; }
};

// The preview entry of a cell that receives no new value; it carries no colour or time flags.
Json short_cell(std::string_view kind, const std::string& date, const std::string& old_label,
                const std::string& new_label) {
    return Json{{"change_kind", kind}, {"new_label", new_label}, {"old_label", old_label}, {"work_date", date}};
}

// Every cell in employee order, then date order: the counters, the writes and, for a dry run, the
// preview of the first employees.
BatchOutcome decide_batch(const BatchContext& c, const StoredCells& stored, const CopySources& sources,
                          bool preview) {
    BatchOutcome out;
    const BatchScheduleInput& in = *c.input;
    const std::string note = text::trimmed(in.note);
    for (std::size_t e = 0; e < c.employees.size(); ++e) {
        const BulkEmployee& employee = c.employees[e];
        // Only building the preview is limited to the first employees; counting and collecting
        // writes go on for the rest.
        const bool previewed = preview && e < kPreviewEmployees;
        Json cells = Json::array();
        for (std::size_t i = 0; i < c.plan.dates.size(); ++i) {
            const std::string& date = c.plan.texts[i];
            const auto key = std::make_pair(employee.id, date);
            auto found = stored.find(key);
            const ScheduleSnapshotRow* cell = found == stored.end() ? nullptr : &found->second;
            // Labels are written for the preview only.
            const std::string old_label =
                previewed && cell ? format_schedule_cell_label(cell->is_rest_day, cell->shift_id,
                                                               cell->custom_start_minute, cell->custom_end_minute,
                                                               cell->custom_crosses_midnight, c.shifts.labels)
                                  : std::string();
            auto holiday = c.holiday_kinds.find(date);
            std::optional<std::string_view> kind;
            if (holiday != c.holiday_kinds.end()) kind = holiday->second;

            // Approved leave is tested before anything is planned, so such a day keeps its cell in
            // every mode but "clear", which empties leave days as well.
            if (c.mode != "clear" && in.skip_approved_leaves && c.leave_days.contains(key)) {
                ++out.skipped_leave;
                if (previewed)
                    cells.push_back(short_cell("skip_leave", date, old_label, old_label.empty() ? "已批假(跳过)" : old_label));
                continue;
            }
            // Stays null when the mode copies nothing or the employee had no cell on the source
            // day; plan_batch_cell decides what that means.
            const ScheduleCellValue* source = nullptr;
            if (auto s = sources.find(key); s != sources.end()) source = &s->second;
            const BatchCellPlan plan =
                plan_batch_cell(c.mode, in, c.default_shift, {c.plan.dates[i], c.plan.dates.front(), i, e, kind, source});

            if (plan.kind == BatchCellPlan::Kind::Keep) {
                ++out.unchanged;
                if (previewed) cells.push_back(short_cell("unchanged", date, old_label, old_label));
                continue;
            }
            if (plan.kind == BatchCellPlan::Kind::Clear) {
                // Clearing an empty cell changes nothing. It counts as unchanged and stays out of
                // applied_keys, so the snapshot lists only cells that were really emptied.
                if (cell) {
                    ++out.clear;
                    out.previous_rows.push_back(*cell);
                    out.applied_keys.push_back({employee.id, date});
                    out.clear_keys.push_back({employee.id, date});
                    if (previewed) cells.push_back(short_cell("clear", date, old_label, "清空"));
                } else {
                    ++out.unchanged;
                    if (previewed) cells.push_back(short_cell("unchanged", date, "", ""));
                }
                continue;
            }
            const ScheduleCellValue& value = plan.value;
            // There is no continue here: the rest day on the holiday is still a value to write,
            // and goes on to count as added, overwritten, unchanged or skipped_existing.
            if (in.skip_holidays && kind == "holiday" && value.is_rest_day) ++out.skipped_holiday;
            // Comes before the comparison, so under this policy an occupied cell counts as
            // skipped_existing even if it already holds the planned value. Planned clears were
            // handled above and are not held back by the policy.
            if (c.fill_empty_only && cell) {
                ++out.skipped_existing;
                if (previewed) cells.push_back(short_cell("skip_existing", date, old_label, old_label));
                continue;
            }
            std::string_view change;
            // The batch's note takes no part in the comparison: a cell that already has the
            // planned value is not written again just to change its note.
            if (cell && stored_cell_equals(*cell, value)) {
                ++out.unchanged;
                change = "unchanged";
            } else if (cell) {
                ++out.overwrite;
                // The old row is copied before the write, since the snapshot needs it after the
                // upsert has replaced it.
                out.previous_rows.push_back(*cell);
                out.applied_keys.push_back({employee.id, date});
                out.upserts.push_back({employee.id, date, value, note});
                change = "overwrite";
            } else {
                ++out.add;
                out.applied_keys.push_back({employee.id, date});
                out.upserts.push_back({employee.id, date, value, note});
                change = "add";
            }
            if (!previewed) continue;
            // A custom time without a shift keeps "info", as does a shift missing from the list,
            // which a copied cell may refer to.
            std::string color = "info";
            if (value.is_rest_day)
                color = "neutral";
            else if (value.shift_id)
                if (auto col = c.shifts.colors.find(*value.shift_id); col != c.shifts.colors.end()) color = col->second;
            cells.push_back(Json{{"change_kind", change},
                                 {"color_token", color},
                                 {"has_custom_time", value.custom_start_minute || value.custom_end_minute},
                                 {"is_rest_day", value.is_rest_day},
                                 {"new_label", format_schedule_cell_label(value.is_rest_day, value.shift_id,
                                                                          value.custom_start_minute,
                                                                          value.custom_end_minute,
                                                                          value.custom_crosses_midnight, c.shifts.labels)},
                                 {"old_label", old_label},
                                 {"work_date", date}});
        }
        if (previewed)
            out.preview_rows.push_back(Json{{"cells", std::move(cells)},
                                            {"department_name", employee.department_name},
                                            {"employee_no", employee.employee_no},
                                            {"name", employee.name},
                                            {"user_id", employee.id}});
    }
    return out;
}

// Runs the checks in order of cost: the dates need no query, the shift ids need the shift list,
// and only then are scope, groups and employees resolved. On success there is at least one
// employee and one date.
Result<BatchContext> prepare_batch(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                   const BatchScheduleInput& in) {
    BatchContext c;
    c.input = &in;
    // Later comparisons with "once", "clear" and the copy modes are exact, so the mode is trimmed
    // and lower-cased once here.
    c.mode = text::to_lower_ascii(text::trim(in.mode));
    TRY(c.plan, plan_batch_dates(c.mode, in));
    TRY(std::vector<ShiftRow> shift_rows, list_shifts(pool, who.org_num));
    c.shifts = batch_shifts(shift_rows);
    TRY_DO(check_batch_shifts(in, c.shifts));

    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    // The single department_id is merged into the list unless it is already there; a value below 1
    // counts as not given.
    std::vector<std::int32_t> requested = in.department_ids;
    if (in.department_id && *in.department_id >= 1 &&
        std::find(requested.begin(), requested.end(), *in.department_id) == requested.end())
        requested.push_back(*in.department_id);
    TRY(ScopeFilter filter, expand_department_filter(pool, scope, requested, who.org_num));
    TRY(auto members, resolve_group_members(pool, who.org_num, in.group_ids));

    BulkEmployeeFilter employees{filter, batch_id_filter(in, members), std::nullopt, std::nullopt};
    // The test spans the first to the last planned day, including days between chosen dates that
    // the batch itself does not touch.
    if (in.only_unscheduled_users) employees.unscheduled_in.emplace(c.plan.texts.front(), c.plan.texts.back());
    TRY(c.employees, select_bulk_employees(pool, who.org_num, employees));
    if (c.employees.empty()) return std::unexpected(kNobodySelected);
    c.ids.reserve(c.employees.size());
    for (const BulkEmployee& e : c.employees) c.ids.push_back(e.id);

    TRY(auto holidays, (pool.query<std::string, std::string>(kSelectHolidayKinds, who.org_num, c.plan.texts.front(),
                                                              c.plan.texts.back())));
    for (auto& [date, kind] : holidays) c.holiday_kinds.insert_or_assign(std::move(date), std::move(kind));
    if (in.skip_approved_leaves) {
        TRY(c.leave_days, collect_approved_request_days(pool, who.org_num, c.ids, c.plan.texts.front(),
                                                        c.plan.texts.back()));
    }
    // The shift named in the request wins over the first enabled one. The value stays empty when
    // the request names none and no shift is enabled.
    c.default_shift = in.shift_id ? in.shift_id : c.shifts.first_enabled;
    // Any other policy, or none, lets the batch overwrite occupied cells.
    c.fill_empty_only = in.conflict_policy && *in.conflict_policy == "fill_empty_only";
    return c;
}

// Moves the preview rows out of the outcome, so they cannot be read from it afterwards. from and
// to are the earliest and latest planned days, whatever order the dates were chosen in.
Json dry_run_answer(const BatchContext& c, BatchOutcome& o) {
    return Json{{"add_count", o.add},
                {"clear_count", o.clear},
                {"dates", c.plan.texts},
                {"dry_run", true},
                {"from", c.plan.texts.front()},
                {"ok", true},
                {"overwrite_count", o.overwrite},
                {"preview_rows", std::move(o.preview_rows)},
                {"preview_truncated", c.employees.size() > kPreviewEmployees},
                {"skipped_existing", o.skipped_existing},
                {"skipped_holiday", o.skipped_holiday},
                {"skipped_leave", o.skipped_leave},
                {"to", c.plan.texts.back()},
                {"total_changes", o.total_changes()},
                {"unchanged_count", o.unchanged},
                {"users", c.employees.size()}};
}

}  // namespace

Result<Json> apply_schedule_batch(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                  const BatchScheduleInput& input, const Clock& clock) {
    // The permission check precedes the dry-run branch, so someone who may not write cannot
    // preview a batch either.
    TRY_DO(require_roster_writer(who));
    TRY(BatchContext c, prepare_batch(pool, who, input));

    if (input.dry_run) {
        // A preview takes neither the roster lock nor row locks, so it does not hold up writers;
        // its counts can differ from a later real run if cells change in between.
        TRY(db::Tx read, pool.begin());
        TRY(StoredCells stored, load_stored_cells_of_dates(read, who.org_num, c.ids, c.plan.texts, RowLock::None));
        TRY(CopySources sources, load_copy_sources(read, who.org_num, c.mode, c.ids, c.plan));
        TRY_DO(read.commit());
        BatchOutcome o = decide_batch(c, stored, sources, true);
        return dry_run_answer(c, o);
    }

    // The cells are decided on as they stand once no other roster writer of the organisation can
    // change them before this transaction ends.
    TRY(db::Tx tx, pool.begin());
    TRY_DO(lock_roster(tx, who.org_num));
    TRY(StoredCells stored, load_stored_cells_of_dates(tx, who.org_num, c.ids, c.plan.texts, RowLock::ForUpdate));
    // Read before any write of this batch. When copy_prev_week covers 14 days, the second week
    // therefore copies what the first week held before the batch, not the values being written to
    // it.
    TRY(CopySources sources, load_copy_sources(tx, who.org_num, c.mode, c.ids, c.plan));
    BatchOutcome o = decide_batch(c, stored, sources, false);
    // The outcome holds its own copies of the previous rows, so the loaded cells can be released
    // before the writes.
    stored.clear();
    if (!o.clear_keys.empty()) {
        TRY_DO(revert_schedule_cells(tx, who.org_num, who.user_id, {}, o.clear_keys));
    }
    TRY_DO(upsert_roster_cells(tx, who.org_num, who.user_id, "batch", o.upserts));
    std::optional<std::int64_t> batch_id;
    // A batch that changes nothing saves no snapshot and answers with a null batch_id. The summary
    // counts all selected employees, changed or not: 3 employees with 12 changes in mode "once"
    // read "3人 · 12格 (once)".
    if (!o.applied_keys.empty()) {
        const std::string summary = std::to_string(c.employees.size()) + "人 · " + std::to_string(o.total_changes()) +
                                    "格 (" + c.mode + ")";
        // Saved in the same transaction as the cells, so a failure here also undoes the writes and
        // no batch is left without its snapshot.
        TRY(batch_id, save_schedule_batch_snapshot(tx, who.org_num, who.user_id, summary, c.plan.texts.front(),
                                                   c.plan.texts.back(), o.previous_rows, o.applied_keys));
    }
    // Must come before the recompute, which works through the pool instead of this transaction and
    // would not see uncommitted cells.
    TRY_DO(tx.commit());

    std::vector<std::pair<std::int32_t, std::string>> days;
    days.reserve(o.applied_keys.size());
    // Takes the date strings out of applied_keys, which must not be used for its dates after this
    // loop.
    for (SnapshotKey& k : o.applied_keys) days.emplace_back(k.u, std::move(k.d));
    // The batch is already committed here; no result of the recompute or the audit entry is looked
    // at, so the answer reports the saved changes either way.
    recompute_schedule_days(pool, who.org_num, days, clock);
    records::write_audit(pool, who.org_num, who.user_id, "ta.schedule.batch",
                         static_cast<std::int64_t>(o.total_changes()));
    return Json{{"add_count", o.add},
                {"batch_id", batch_id ? Json(*batch_id) : Json(nullptr)},
                {"clear_count", o.clear},
                {"ok", true},
                {"overwrite_count", o.overwrite},
                {"skipped_existing", o.skipped_existing},
                {"skipped_leave", o.skipped_leave},
                {"unchanged_count", o.unchanged},
                {"updated", o.total_changes()},
                {"users", c.employees.size()}};
}

Result<http::Response> apply_schedule_batch_route(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    // The session is resolved before the body is read, so a request without a valid identity fails
    // before its content matters.
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(BatchScheduleInput input, http::read_json<BatchScheduleInput>(req));
    TRY(Json answer, apply_schedule_batch(pool, who, input, clock));
    return json_response(answer);
}

}  // namespace tessaro::ta
