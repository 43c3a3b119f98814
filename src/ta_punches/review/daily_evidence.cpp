/*
 * Collects what is stored about one employee's day and evaluates the day afresh beside it. The
 * route resolves the caller and the query; the body function checks access, settles the date and
 * runs the readers one after another on a single transaction. Punches, rule, policy and approved
 * requests feed the live evaluation, while the stored record, the requests and the review history
 * are passed on for display. daily_evidence_json builds the answer from all of it.
 */
#include "ta_punches/review/daily_evidence.hpp"

#include <tuple>
#include <vector>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/hours.hpp"
#include "ta_punches/lists/list_support.hpp"
#include "ta_punches/lists/snapshot_url.hpp"
#include "ta_punches/recompute/approved_requests.hpp"
#include "ta_punches/review/evidence_view.hpp"
#include "ta_punches/rules/rule_resolution.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadDate{400, "日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kNoEmployee{404, "员工不存在"};

// Does not filter on deletion, so the evidence of a deleted employee can still be found. A missing
// department shows as "未分配部门".
constexpr std::string_view kSelectEmployee = R"sql(
SELECT a.id, a.username, a.real_name, coalesce(a.user_num, ''), coalesce(d.name, '未分配部门')
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.id = $2::int4 AND a.org_num = $1::int4
)sql";

// The id breaks ties between punches of the same second or instant, which keeps their order the
// same from one call to the next.
constexpr std::string_view kSelectDayPunches = R"sql(
SELECT id, floor(extract(epoch FROM punched_at))::int8, punch_type, source_type, device_id, device_name,
       snapshot_url, confidence, verify_mode, receipt_no, user_signback_status, location_text
FROM attendance_native.punches
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3::text
ORDER BY punched_at, id
)sql";

// The shared reviewed-day columns come first and the three own columns last; EvidenceRecordRow
// joins the types in the same order, and read_record splits the row by that position.
constexpr std::string_view kSelectDayRecord = "SELECT " TESSARO_REVIEWED_DAY_COLUMNS("HH24:MI:SS") R"sql(,
       dr.signback_note, coalesce(to_char(dr.reviewed_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI'), ''),
       dr.evidence_json::text
FROM attendance_native.daily_records dr
LEFT JOIN vorn_common.think_admin rv ON rv.id = dr.reviewed_by
WHERE dr.org_num = $1::int4 AND dr.user_id = $2::int4 AND dr.work_date = $3::text
)sql";
// The record's columns, then the evidence view's own three.
using EvidenceOwnColumns = std::tuple<std::string, std::string, std::string>;
using EvidenceRecordRow = db::JoinedColumns<ReviewedDayColumns, EvidenceOwnColumns>;

// A lock covers a whole month, so one row for the organisation and the "YYYY-MM" text is enough.
constexpr std::string_view kSelectMonthLocked = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.period_locks WHERE org_num = $1::int4 AND year_month = $2::text)
)sql";

// Any status; by the work date, or by local start and end dates that enclose it.
constexpr std::string_view kSelectDayRequests = R"sql(
SELECT id, request_type, sub_type, status, duration_hours, reason,
       to_char(start_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI'),
       to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI')
FROM attendance_native.requests
WHERE org_num = $1::int4 AND user_id = $2::int4
  AND (work_date = $3::text
       OR (to_char(start_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') <= $3::text
           AND to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') >= $3::text))
ORDER BY id DESC
)sql";

// Oldest entry first, by id.
constexpr std::string_view kSelectReviewHistory = R"sql(
SELECT id, result_version, actor_id, actor_name, action, from_status, to_status, note, locked_correction,
       to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS')
FROM attendance_native.daily_review_history
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date = $3::text
ORDER BY id
)sql";

using OptText = std::optional<std::string>;

// No row is an empty optional and not an error; the caller turns it into the 404.
Result<std::optional<EvidenceEmployee>> read_employee(db::Executor& db, std::int32_t org, std::int32_t user) {
    TRY(auto row, (db.query_opt<std::int32_t, std::string, OptText, std::string, std::string>(kSelectEmployee, org,
                                                                                             user)));
    if (!row) return std::optional<EvidenceEmployee>();
    auto& [id, username, real_name, number, department] = *row;
    return EvidenceEmployee{id, username, employee_display_name(real_name, username), std::move(number),
                            std::move(department)};
}

// One day's punches in two parts: what the evaluation takes, in time order, and the remaining
// texts for display, found again by punch id.
struct DayPunches {
    std::vector<EnginePunch> punches;
    PunchDetails details;
};

// Splits each row between the two parts. The names bind to the query's columns by position, and
// many of them are strings, so a reordered column would not be noticed by the compiler.
Result<DayPunches> read_punches(db::Executor& db, std::int32_t org, std::int32_t user, const std::string& date) {
    TRY(auto rows, (db.query<std::int64_t, std::int64_t, std::string, std::string, std::optional<std::int64_t>,
                             std::string, std::string, std::optional<float>, std::string, std::string, std::string,
                             std::string>(kSelectDayPunches, org, user, date)));
    DayPunches out;
    for (auto& [id, ts, type, source, device_id, device, snapshot, confidence, verify, receipt, signback, location] :
         rows) {
        out.details[id] = PunchDetail{std::move(verify), std::move(receipt), std::move(signback), std::move(location)};
        // The stored snapshot address is normalised with the punch's id here, so the evaluation
        // and the view both get the normalised form.
        out.punches.push_back(EnginePunch{id, ts, std::move(type), std::move(source), device_id, std::move(device),
                                          normalize_snapshot_url(id, snapshot), confidence});
    }
    return out;
}

// An empty optional means that no daily record is stored for the date, which is a normal case: the
// view then has the live evaluation alone.
Result<std::optional<EvidenceRecord>> read_record(db::Executor& db, std::int32_t org, std::int32_t user,
                                                  const std::string& date) {
    TRY(auto row, db::RowQuery<EvidenceRecordRow>::opt(db, kSelectDayRecord, org, user, date));
    if (!row) return std::optional<EvidenceRecord>();
    // The row is handed over twice, for column groups that do not overlap: first the three columns
    // behind the shared ones, then the shared ones from position 0.
    auto [signback_note, reviewed_at, evidence] =
        db::column_group<EvidenceOwnColumns, std::tuple_size_v<ReviewedDayColumns>>(std::move(*row));
    EvidenceRecord r;
    // Fills the ReviewedDay base part of the record; the three fields set below are the ones
    // EvidenceRecord adds here.
    static_cast<ReviewedDay&>(r) = reviewed_day_of(db::column_group<ReviewedDayColumns, 0>(std::move(*row)));
    r.signback_note = std::move(signback_note);
    r.reviewed_at = std::move(reviewed_at);
    r.evidence_text = std::move(evidence);
    return r;
}

// Lists the requests that touch the day in any status, unlike the approved ones that go into the
// evaluation, so a pending or rejected request is visible too.
Result<Json> read_requests(db::Executor& db, std::int32_t org, std::int32_t user, const std::string& date) {
    TRY(auto rows, (db.query<std::int64_t, std::string, std::string, std::string, float, std::string, std::string,
                             std::string>(kSelectDayRequests, org, user, date)));
    // An explicit array, so that a day without requests gives [] and not null.
    Json out = Json::array();
    for (auto& [id, type, sub_type, status, hours, reason, start, end] : rows)
        out.push_back(Json{{"id", id},
                           {"request_type", std::move(type)},
                           {"sub_type", std::move(sub_type)},
                           {"status", std::move(status)},
                           {"duration_hours", hours_one_decimal(hours)},
                           {"reason", std::move(reason)},
                           {"start_local", std::move(start)},
                           {"end_local", std::move(end)}});
    return out;
}

// Gives the entries in the order they were written, each with the status before and after, so a
// reader can follow how the day reached its present state.
Result<std::vector<Json>> read_history(db::Executor& db, std::int32_t org, std::int32_t user,
                                       const std::string& date) {
    TRY(auto rows, (db.query<std::int64_t, std::int32_t, std::int32_t, std::string, std::string, std::string,
                             std::string, std::string, bool, std::string>(kSelectReviewHistory, org, user, date)));
    std::vector<Json> out;
    for (auto& [id, version, actor, actor_name, action, from, to, note, locked, at] : rows)
        out.push_back(Json{{"id", id},
                           {"result_version", version},
                           {"actor_id", actor},
                           {"actor_name", std::move(actor_name)},
                           {"action", std::move(action)},
                           {"from_status", std::move(from)},
                           {"to_status", std::move(to)},
                           {"note", std::move(note)},
                           {"locked_correction", locked},
                           {"at", std::move(at)}});
    return out;
}

}  // namespace

// Builds the answer apart from HTTP, for a caller whose identity is already resolved. Access is
// checked before the date, so a caller without access to the employee is refused even when the
// date is malformed.
Result<nlohmann::ordered_json> get_daily_evidence_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                                       const DailyEvidenceQuery& query) {
    // Without a user_id the caller sees their own day.
    const std::int32_t target = query.user_id.value_or(who.user_id);
    TRY_DO(authorize_target_employee(pool, who, target));

    // Used twice: as the default date, and as the evaluation's notion of the current day, even
    // when another date is asked for.
    const std::string today = local_date_text(unix_now());
    std::string work_date = today;
    if (query.work_date) {
        std::string_view given = text::trim(*query.work_date);
        // A blank date is treated like an absent one and leaves today in place.
        if (!given.empty()) {
            if (!parse_work_date(given)) return std::unexpected(kBadDate);
            // The trimmed text is kept as it was given, not formatted anew. The queries compare it
            // as text with the stored work dates.
            work_date = std::string(given);
        }
    }
    // A year shorter than four digits leaves no month to look up: such a date is never locked.
    const std::string year_month = work_date.size() >= 7 ? work_date.substr(0, 7) : std::string();
    const std::int32_t org = who.org_num;

    // Every read on one pooled connection, one after the other.
    TRY(db::Tx tx, pool.begin());
    // The rule is resolved for the requested date, so a past day is judged by what applies to that
    // date and not to today.
    TRY(AttendanceRule rule, resolve_attendance_rule(tx, org, target, work_date));
    TRY(AwayPolicy policy, load_away_policy(tx, org));
    // Supplies the excuses and the approved overtime minutes for the evaluation; the list for
    // display is read separately below.
    TRY(ApprovedRequestsOfDay approved, load_approved_requests_for_day(tx, org, target, work_date));
    TRY(std::optional<EvidenceEmployee> employee, read_employee(tx, org, target));
    TRY(DayPunches day, read_punches(tx, org, target, work_date));
    TRY(std::optional<EvidenceRecord> record, read_record(tx, org, target, work_date));
    TRY(bool locked, tx.query_one<bool>(kSelectMonthLocked, org, year_month));
    TRY(Json requests, read_requests(tx, org, target, work_date));
    // Tested only after the other reads, which simply find nothing or defaults for an unknown
    // employee. It must stay before the dereference of `employee` below.
    if (!employee) return std::unexpected(kNoEmployee);
    TRY(std::vector<Json> history, read_history(tx, org, target, work_date));
    // Nothing was written; the commit ends the transaction in good order, and a failure here is
    // still reported instead of an answer.
    TRY_DO(tx.commit());

    // Read after the queries, so that the evaluation works with the time at which it runs.
    const std::int64_t now = unix_now();
    EvidenceInputs in;
    in.work_date = work_date;
    in.period_locked = locked;
    in.employee = std::move(*employee);
    in.record = std::move(record);
    // Computed from the raw punches and independent of the stored record, so the view can set the
    // two side by side. It must run before `rule` is moved away below.
    in.live = evaluate_attendance_day(rule, policy, work_date, today, now, day.punches, approved.excuses,
                                      approved.approved_overtime_minutes);
    in.rule = std::move(rule);
    in.details = std::move(day.details);
    in.requests = std::move(requests);
    in.history = std::move(history);
    return daily_evidence_json(in);
}

// Thin wrapper that adds the session and the query string; refusals from either, or from the body
// function, are returned unchanged.
Result<http::Response> get_daily_evidence(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DailyEvidenceQuery query, http::read_query<DailyEvidenceQuery>(req));
    TRY(nlohmann::ordered_json body, get_daily_evidence_body(pool, who, query));
    // Dumps compactly, with the keys in the order they were inserted. Invalid UTF-8 in a stored
    // text, such as a device name, is replaced by U+FFFD; with the library's default handler it
    // would throw and the whole answer would be lost.
    return http::json_text_response(200, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tessaro::ta
