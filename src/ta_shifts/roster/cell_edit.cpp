/*
 * Applies one edit from the roster grid to the stored cells of a single employee. The JSON body is
 * decoded into ScheduleCellInput, its dates become one canonical list, and shift, window and note
 * are settled before a transaction opens, so a request refused by those checks writes nothing. The
 * writes then run under the roster lock and are committed together. Past and current days are
 * recomputed after the commit, and the audit row comes last.
 */
#include "ta_shifts/roster/cell_edit.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/http/record.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/batch_cell_rules.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster/roster_access.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kShiftOfOrg =
    "SELECT EXISTS (SELECT 1 FROM attendance_native.shifts WHERE id = $1::int8 AND org_num = $2::int4)";

// Dates are compared as text, so a cell is found only under the canonical form that the upsert
// stores. A date without a row deletes nothing and is no error.
constexpr std::string_view kDeleteCells = R"sql(
DELETE FROM attendance_native.schedules WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = ANY ($3::text[])
)sql";

// A second save of the same employee and date replaces the whole plan of that cell: a shift, note
// or custom value missing from the new request overwrites the stored one with null or empty text
// instead of keeping it.
constexpr std::string_view kUpsertCell = R"sql(
INSERT INTO attendance_native.schedules
    (org_num, user_id, work_date, shift_id, is_rest_day, source, note, custom_start_minute, custom_end_minute,
     custom_flexible_minutes, custom_crosses_midnight, updated_by, updated_at)
VALUES ($1::int4, $2::int4, $3::text, $4::int8, $5::bool, 'manual', $6, $7::int4, $8::int4, $9::int4, $10::bool,
        $11::int4, now())
ON CONFLICT (org_num, user_id, work_date) DO UPDATE SET
    shift_id = EXCLUDED.shift_id,
    is_rest_day = EXCLUDED.is_rest_day,
    source = 'manual',
    note = EXCLUDED.note,
    custom_start_minute = EXCLUDED.custom_start_minute,
    custom_end_minute = EXCLUDED.custom_end_minute,
    custom_flexible_minutes = EXCLUDED.custom_flexible_minutes,
    custom_crosses_midnight = EXCLUDED.custom_crosses_midnight,
    updated_by = EXCLUDED.updated_by,
    updated_at = now()
)sql";

constexpr ApiError kBadEmployee{400, "员工参数无效"};
constexpr ApiError kBadDate{400, "日期参数无效"};
constexpr ApiError kTooManyDates{400, "单次最多同时修改 62 天"};
constexpr ApiError kForeignShift{400, "指定班次不属于当前组织"};

// The body as sent, with optionals where a key may be left out; decode_json turns the missing ones
// into the defaults of ScheduleCellInput.
struct GivenCell {
    std::int32_t user_id = 0;
    std::string work_date;
    std::optional<std::vector<std::string>> apply_dates;
    std::optional<std::int64_t> shift_id;
    std::optional<bool> is_rest_day;
    std::optional<bool> clear;
    std::optional<std::string> note;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
    TESSARO_FIELDS(GivenCell, user_id, work_date, apply_dates, shift_id, is_rest_day, clear, note,
                   custom_start_minute, custom_end_minute, custom_flexible_minutes, custom_crosses_midnight)
};

// The dates of the request, canonical and without repeats, in their order.
Result<std::vector<std::string>> date_list(const ScheduleCellInput& input) {
    std::vector<std::string> dates;
    std::unordered_set<std::string> seen;
    // Stops at the first unreadable date. Repeats are found on the canonical text, so two
    // spellings of one day are neither written twice nor counted twice against the limit.
    auto add = [&](std::string_view text) -> Result<void> {
        auto date = parse_ymd_date(text);
        if (!date) return std::unexpected(kBadDate);
        std::string canonical = format_ymd(*date);
        if (seen.insert(canonical).second) dates.push_back(std::move(canonical));
        return {};
    };
    // A non-empty apply_dates replaces work_date entirely; work_date is then not even parsed.
    if (input.apply_dates.empty()) {
        TRY_DO(add(input.work_date));
    } else {
        for (const std::string& d : input.apply_dates) {
            TRY_DO(add(d));
        }
    }
    return dates;
}

}  // namespace

bool ScheduleCellInput::decode_json(const Json& j, ScheduleCellInput& out, json_decode::DecodeError& err) {
    // An explicit null under these four keys is an error, while a missing key takes its default.
    // The test needs the raw JSON, because an empty optional in GivenCell no longer tells the two
    // apart.
    if (!refuse_null_keys(j, {{"apply_dates", "a sequence"}, {"is_rest_day", "a boolean"}, {"clear", "a boolean"},
                              {"note", "a string"}},
                          err))
        return false;
    GivenCell g;
    if (!json_decode::decode_record(j, g, err)) return false;
    out.user_id = g.user_id;
    out.work_date = std::move(g.work_date);
    out.apply_dates = std::move(g.apply_dates).value_or(std::vector<std::string>{});
    out.shift_id = g.shift_id;
    out.is_rest_day = g.is_rest_day.value_or(false);
    out.clear = g.clear.value_or(false);
    out.note = std::move(g.note).value_or("");
    out.custom_start_minute = g.custom_start_minute;
    out.custom_end_minute = g.custom_end_minute;
    out.custom_flexible_minutes = g.custom_flexible_minutes;
    out.custom_crosses_midnight = g.custom_crosses_midnight;
    return true;
}

CustomWindow normalize_custom_window(const ScheduleCellInput& input) {
    // A rest day drops all four values before the shared rules see them, so a start of 540 sent
    // along with a rest day is stored as null.
    if (input.is_rest_day) return {};
    return normalize_custom_window(input.custom_start_minute, input.custom_end_minute, input.custom_flexible_minutes,
                                   input.custom_crosses_midnight);
}

Result<http::Response> update_schedule_cell(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(ScheduleCellInput input, http::read_json<ScheduleCellInput>(req));
    TRY_DO(require_roster_writer(who));
    if (input.user_id < 1) return std::unexpected(kBadEmployee);
    TRY_DO(authorize_target_employee(pool, who, input.user_id));

    TRY(std::vector<std::string> dates, date_list(input));
    // Counted after repeats are removed: 70 entries that name 60 different days pass. The list
    // holds at least one date here.
    if (dates.size() > kMaxCellDates) return std::unexpected(kTooManyDates);
    // The shift is checked only when it will be stored; clearing deletes the row and a rest day
    // stores a null shift.
    if (!input.clear && !input.is_rest_day && input.shift_id) {
        TRY(bool ours, pool.query_one<bool>(kShiftOfOrg, *input.shift_id, who.org_num));
        if (!ours) return std::unexpected(kForeignShift);
    }
    const CustomWindow window = normalize_custom_window(input);
    std::optional<std::int64_t> shift_id;
    if (!input.is_rest_day) shift_id = input.shift_id;
    const std::string note = text::trimmed(input.note);
    const std::string today = format_ymd(today_local_date(clock));

    TRY(db::Tx tx, pool.begin());
    // Serialised with the batch tools, which decide on the cells they read under this lock.
    TRY_DO(lock_roster(tx, who.org_num));
    // Clearing wins over a rest day or shift sent in the same request.
    if (input.clear) {
        TRY_DO(tx.exec(kDeleteCells, who.org_num, input.user_id, dates));
    } else {
        for (const std::string& date : dates) {
            TRY_DO(tx.exec(kUpsertCell, who.org_num, input.user_id, date, shift_id, input.is_rest_day, note,
                           window.start, window.end, window.flexible, window.crosses, who.user_id));
        }
    }
    // The recompute below works through the pool and not through this transaction, so the new
    // cells must be committed before it can read them.
    TRY_DO(tx.commit());

    // Zero-padded dates sort as text in calendar order, so "2025-06-02" <= "2025-06-10" holds. A
    // failed recompute is ignored: the edit is already committed and the answer stays ok.
    for (const std::string& date : dates)
        if (date <= today) (void)recompute_attendance_day(pool, who.org_num, input.user_id, date);
    records::write_audit(pool, who.org_num, who.user_id, "ta.schedule.cell", input.user_id);
    // "updated" counts the distinct dates asked for, not the rows touched: clearing three dates of
    // which one had a cell answers 3.
    return json_response(Json{{"ok", true}, {"cleared", input.clear}, {"updated", dates.size()}});
}

}  // namespace tessaro::ta
