/*
 * Lists the roster grid and imports roster rows for the open interface. The import loads the
 * organisation's shifts once, then checks each row and writes its cell in a transaction of its
 * own. Rows that fail a check become result entries and the loop goes on. After the loop the
 * written days up to today are recomputed, and one audit entry and one webhook event carry the
 * totals.
 */
#include "open_api/attendance/schedules.hpp"

#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/roster/roster_cell_writes.hpp"
#include "ta_shifts/roster/roster_grid.hpp"
#include "ta_shifts/roster/roster_grid_json.hpp"
#include "ta_shifts/roster_undo/schedule_recompute.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::open_api::attendance {

namespace {

// The roster lock as an open result: a wait behind another roster writer past the lock time-out is
// that writer's 409, anything else a database failure.
OpenResult<void> roster_lock_for_open(db::Executor& tx, std::int32_t org) {
    // Must run inside the transaction that writes the cell, as the caller does, so that the lock
    // covers the write.
    auto locked = ta::lock_roster(tx, org);
    if (locked) return {};
    // The error is a variant, so get_if gives null when it holds something other than an ApiError,
    // and such errors fall to the 500 below.
    if (const auto* e = std::get_if<ApiError>(&locked.error().value); e && e->status == 409)
        return std::unexpected(OpenFailure{409, "CONFLICT", std::string(e->message)});
    return std::unexpected(OpenFailure{500, "DB_ERROR", "数据库错误: 数据操作失败"});
}

// Codes are upper-cased in the query because the import upper-cases what it looks up; "day1" in
// the table and "Day1" in a row both meet as "DAY1".
constexpr std::string_view kShiftCodes = "SELECT id, upper(code) FROM attendance_native.shifts WHERE org_num=$1::int4";

// The custom window of an existing cell is neither written nor cleared.
constexpr std::string_view kUpsertCell = R"sql(
INSERT INTO attendance_native.schedules
    (org_num, user_id, work_date, shift_id, is_rest_day, source, note, extra_json, updated_by, updated_at)
VALUES ($1::int4, $2::int4, $3, $4::int8, $5::bool, 'api', $6, $7::jsonb, $8::int4, now())
ON CONFLICT (org_num, user_id, work_date) DO UPDATE SET
    shift_id = EXCLUDED.shift_id, is_rest_day = EXCLUDED.is_rest_day, note = EXCLUDED.note,
    extra_json = EXCLUDED.extra_json, updated_by = EXCLUDED.updated_by, source = 'api', updated_at = now())sql";

// The refusal text repeats this number, so the two have to change together.
constexpr std::size_t kMaxRows = 1000;

// The organisation's shifts held two ways: by code for rows that name one, and as a set of ids to
// check that a sent id belongs to the organisation.
struct ShiftTable {
    std::unordered_map<std::string, std::int64_t> by_code;  // upper-cased code
    std::set<std::int64_t> ids;
};

Json row_failure(std::size_t index, const OpenFailure& f) {
    return Json{{"code", f.code}, {"error", f.message}, {"index", index}, {"ok", false}};
}

// Expects a trimmed, upper-cased code; "off" in lower case would not match.
bool is_rest_code(const std::string& code) { return code == "OFF" || code == "休" || code == "REST"; }

}  // namespace

OpenResult<OpenAnswer> open_list_schedules(const OpenCall& call, ta::RosterQuery query) {
    // The scope covers all departments, so the organisation number taken from the key is what
    // bounds the result.
    auto grid = ta::list_schedules(call.key.pool, query, ta::DepartmentScope::all(), call.key.org_num,
                                   ta::system_clock());
    if (!grid) return std::unexpected(attendance_failure(grid.error()));
    return OpenAnswer{200, ta::schedule_grid_json(*grid)};
}

OpenResult<OpenAnswer> import_open_schedules_body(const OpenCall& call, OpenBatchSchedulesInput input) {
    const db::DbPool& pool = call.key.pool;
    const std::int32_t org = call.key.org_num;
    const std::int32_t actor = call.key.identity.user_id;
    if (input.items.empty() || input.items.size() > kMaxRows)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "单批排班条数须为 1–1000 条"});

    TRY(auto shift_rows, open_db(pool.query<std::int64_t, std::string>(kShiftCodes, org)));
    ShiftTable shifts;
    for (auto& [id, code] : shift_rows) {
        shifts.by_code[code] = id;
        shifts.ids.insert(id);
    }
    // Read once before the loop, so a batch that runs past midnight judges all its rows by the
    // same day.
    const std::string today = today_ymd();

    std::int64_t applied = 0, failed = 0;
    Json results = Json::array();
    // Collects the cells whose days need recomputing after the loop.
    std::vector<std::pair<std::int32_t, std::string>> written;
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        const OpenScheduleRow& row = input.items[i];
        std::string date = text::trimmed(row.work_date);
        if (!is_ymd_date(date)) {
            ++failed;
            results.push_back(row_failure(i, {400, "INVALID_DATE", "work_date 须为 YYYY-MM-DD"}));
            continue;
        }
        auto user = resolve_user_ref(pool, org, UserRef{row.user_id, row.external_id, row.employee_no, row.card_no,
                                                        row.username, std::nullopt});
        if (!user) {
            ++failed;
            results.push_back(row_failure(i, user.error()));
            continue;
        }
        auto extra = validate_extra_json(row.extra_json);
        if (!extra) {
            ++failed;
            results.push_back(row_failure(i, extra.error()));
            continue;
        }

        // " off " becomes "OFF" here, and the next line turns that into a rest day. An absent code
        // becomes empty text, which is no rest code.
        std::string code = row.shift_code ? upper_ascii(text::trim(*row.shift_code)) : std::string();
        bool rest = row.is_rest_day || is_rest_code(code);
        std::optional<std::int64_t> shift;
        if (!rest) {
            // An id counts only if it is among the organisation's shifts; otherwise a code sent
            // beside it decides.
            if (row.shift_id && shifts.ids.contains(*row.shift_id)) {
                shift = row.shift_id;
            } else if (!code.empty()) {
                auto it = shifts.by_code.find(code);
                if (it == shifts.by_code.end()) {
                    ++failed;
                    // Built by hand and not through row_failure because the employee is already
                    // known and is reported with the failure.
                    results.push_back(Json{{"code", "SHIFT_NOT_FOUND"}, {"error", "未找到班次代码 " + code},
                                           {"index", i}, {"ok", false}, {"user_id", *user}});
                    continue;
                }
                shift = it->second;
            }
        }
        // A failed write ends the call: the rows before it stay written. Each cell is written under the
        // organisation's roster lock, as every roster writer's are, so a batch that reads the cells it
        // fills or saves for its undo never has one written beside it.
        TRY(auto tx, open_db(pool.begin()));
        TRY_DO(roster_lock_for_open(tx, org));
        TRY_DO(open_db(tx.exec(kUpsertCell, org, *user, date, shift, rest, text::trimmed(row.note),
                               default_extra_json_text(*extra), actor)));
        // Commits per row, which frees the roster lock between rows and makes the cell visible to
        // the recompute below. The row is counted after this, so applied covers committed cells.
        TRY_DO(open_db(tx.commit()));
        ++applied;
        // Text comparison is enough because YYYY-MM-DD sorts by date: "2024-05-09" is before
        // "2024-05-10". Later days are left out of the recompute.
        if (date <= today) written.emplace_back(*user, date);
        results.push_back(Json{{"index", i}, {"is_rest_day", rest}, {"ok", true},
                               {"shift_id", shift ? Json(*shift) : Json(nullptr)}, {"user_id", *user},
                               {"work_date", date}});
    }

    // Runs after the loop, so an employee with several rows is recomputed from the finished cells
    // and not from a half-imported roster.
    ta::recompute_schedule_days(pool, org, written, ta::system_clock());
    records::write_audit(pool, org, actor, "ta.schedule.import", applied);
    platform_sync::enqueue_open_webhook_event(pool, org, "attendance.schedule.updated", applied,
                                              Json{{"applied", applied}, {"failed", failed}});
    // Refused rows do not change the status: three rows with one bad date answer 200 with applied
    // 2, failed 1 and ok false.
    return OpenAnswer{200, Json{{"applied", applied}, {"failed", failed}, {"ok", failed == 0},
                                {"results", std::move(results)}}};
}

}  // namespace tessaro::open_api::attendance
