/*
 * Gathers what the away report needs and hands it to assemble_away_report. Both handlers go
 * through report_for_caller, which settles who is asking and which departments they may see;
 * build_away_report can also be called directly with a scope already resolved. It loads the
 * policy, fixes the clock, dates and limits in one AwayReportFrame, then reads the figures and the
 * events in a single transaction. A step that fails ends the call with its error, so a partial
 * report is not answered.
 */
#include "ta_punches/away/away_report.hpp"

#include <algorithm>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/away/away_policy_input.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/away/away_report_csv.hpp"
#include "ta_punches/away/away_report_rows.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/terminal_online.hpp"
#include "ta_punches/reports/report_range.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadFrom{400, "起始日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kBadTo{400, "截止日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kFromAfterTo{400, "起始日期不能晚于截止日期"};
constexpr ApiError kSpanTooLong{400, "单次离岗报表查询跨度不能超过 366 天"};
// Limits last minus first, not the number of dates, so a range may hold 367 dates with both ends
// counted. From 2024-01-01 to 2025-01-01 the difference is 366 and passes; to 2025-01-02 it is 367
// and is refused.
constexpr std::int64_t kMaxSpanDays = 366;

// The organisation-wide figures in one statement: the enabled terminals, those online and the
// entrances that are not, today's arrivals, and the end of the shift an open event without a day
// record is measured against: the enabled default shift, else the enabled shift of the lowest id,
// else 18:00.
constexpr std::string_view kSelectCoverage = R"sql(
SELECT (SELECT count(*) FROM attendance_native.devices WHERE org_num = $1::int4 AND enabled),
       (SELECT count(*) FROM attendance_native.devices WHERE org_num = $1::int4 AND enabled AND )sql"
    TESSARO_TERMINAL_ONLINE "), " TESSARO_ENTRANCE_TERMINALS_OFFLINE R"sql(,
       (SELECT count(DISTINCT user_id) FROM attendance_native.punches WHERE org_num = $1::int4 AND work_date = $2::text),
       coalesce((SELECT end_minute::int8 + CASE WHEN crosses_midnight THEN 1440 ELSE 0 END
                   FROM attendance_native.shifts WHERE org_num = $1::int4 AND enabled
                  ORDER BY is_default DESC, id LIMIT 1), 1080)
)sql";

// Events of the range whose employee still has an account row; a null department list means every
// department, an empty one none.
constexpr std::string_view kSelectEvents = R"sql(
SELECT e.id, e.user_id, a.username, coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username),
       coalesce(a.user_num, ''), coalesce(d.name, '未分配部门'), e.work_date,
       floor(extract(epoch FROM e.out_at))::int8, floor(extract(epoch FROM e.return_at))::int8,
       floor(extract(epoch FROM e.latest_out_at))::int8, e.folded_out_count, e.out_device_name, e.in_device_name,
       e.duration_minutes, e.net_seconds::int8, e.exempt_reason,
       coalesce(to_char(e.notified_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI'), ''), coalesce(dr.status, ''),
       s.start_minute, s.end_minute::int8 + CASE WHEN s.crosses_midnight THEN 1440 ELSE 0 END
FROM attendance_native.away_events e
JOIN vorn_common.think_admin a ON a.id = e.user_id AND a.org_num = e.org_num
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = e.org_num
LEFT JOIN attendance_native.daily_records dr
       ON dr.org_num = e.org_num AND dr.user_id = e.user_id AND dr.work_date = e.work_date
LEFT JOIN attendance_native.shifts s ON s.id = dr.shift_id
WHERE e.org_num = $1::int4 AND e.work_date >= $2::text AND e.work_date <= $3::text
  AND ($4::int4[] IS NULL OR a.department_id = ANY ($4::int4[]))
  AND ($5::int4 IS NULL OR e.user_id = $5::int4)
ORDER BY e.out_at DESC
)sql";

using OptLong = std::optional<std::int64_t>;

// Both fields are bound as the last two parameters of kSelectEvents, where an unset optional
// becomes NULL and lifts that restriction. A department list that is set but empty matches no
// employee, so the two states must not be exchanged.
struct ReportFilters {
    std::optional<std::vector<std::int32_t>> departments;
    std::optional<std::int32_t> user_id;
};

// An absent or blank text gives no day and leaves malformed untouched, so the caller must start it
// as false. A text that does not parse gives no day either but sets malformed, which is how the
// caller tells "use the default" from "refuse".
std::optional<std::int64_t> given_date(const std::optional<std::string>& text, bool& malformed) {
    if (!text) return std::nullopt;
    std::string_view t = text::trim(*text);
    if (t.empty()) return std::nullopt;
    auto day = parse_work_date(t);
    malformed = !day;
    return day;
}

// Keeps the year, the month and their dashes and appends 01: 2024-05-17 is cut to 2024-05- and
// becomes 2024-05-01. Should that not parse, the given day itself is the answer.
std::int64_t first_of_month(std::int64_t day) {
    std::string text = day_text(day);
    return parse_work_date(text.substr(0, 8) + "01").value_or(day);
}

// The limits apply to the fallback as well, so a stored policy value outside the range is pulled
// in too. A request of 600 becomes 480 and one of -5 becomes 0.
std::int32_t limited(std::optional<std::int32_t> given, std::int32_t fallback) {
    return std::clamp(given.value_or(fallback), 0, kMaxAwayMinutes);
}

// The report's filters: the scope narrowed by the requested department, and the requested employee
// unless the caller may see only their own days.
Result<ReportFilters> filters_of(const db::DbPool& pool, const AwayReportQuery& q, const DepartmentScope& scope,
                                 std::int32_t org_num) {
    TRY(ScopeFilter f, narrow_report_scope(pool, scope, q.department_id, org_num));
    // The scope's own user has to be tested first: if q.user_id came first, a caller limited to
    // their own days could read another employee's by naming them.
    return ReportFilters{std::move(f.allowed_department_ids), f.only_user_id ? f.only_user_id : q.user_id};
}

Result<std::vector<AwayEventRead>> read_events(db::Executor& db, std::int32_t org_num, const AwayReportFrame& f,
                                               const ReportFilters& filters) {
    // The types follow the twenty selected columns in order. The optional ones stand where NULL
    // can occur: the return, the latest way out, and both shift minutes, which are missing when
    // the day has no record or its record has no shift.
    TRY(auto rows, (db.query<std::int64_t, std::int32_t, std::string, std::string, std::string, std::string,
                             std::string, std::int64_t, OptLong, OptLong, std::int32_t, std::string, std::string,
                             std::int32_t, std::int64_t, std::string, std::string, std::string,
                             std::optional<std::int32_t>, OptLong>(kSelectEvents, org_num, f.from, f.to,
                                                                   filters.departments, filters.user_id)));
    std::vector<AwayEventRead> events;
    events.reserve(rows.size());
    // Names bind by position, and the braces fill AwayEventRead by position too. A new or moved
    // column therefore has to change in the SELECT, the type list, this binding and the struct
    // together; several neighbours are strings, so a swapped pair would still compile.
    for (auto& [id, user_id, username, name, number, department, date, out_at, return_at, latest_out, folded,
                out_device, in_device, minutes, net, exempt, notified, daily, shift_start, shift_end] : rows)
        events.push_back(AwayEventRead{id, user_id, std::move(username), std::move(name), std::move(number),
                                       std::move(department), std::move(date), out_at, return_at, latest_out, folded,
                                       std::move(out_device), std::move(in_device), minutes, net, std::move(exempt),
                                       std::move(notified), std::move(daily), shift_start, shift_end});
    return events;
}

// A query that cannot be read is answered before the permission check, and the scope is resolved
// only for a caller who passed that check. The organisation comes from the session's identity, not
// from the query.
Result<Json> report_for_caller(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(AwayReportQuery query, http::read_query<AwayReportQuery>(req));
    if (!may_read_away(who)) return std::unexpected(auth::kNoPermission);
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    return build_away_report(pool, query, scope, who.org_num);
}

}  // namespace

Result<Json> build_away_report(const db::DbPool& pool, const AwayReportQuery& q, const DepartmentScope& scope,
                               std::int32_t org_num) {
    TRY(AwayPolicy policy, load_away_policy(pool, org_num));

    AwayReportFrame f;
    // The clock is read once. Today, the default dates and the length of the open events all rest
    // on this instant, so a call that runs across midnight stays consistent.
    f.now = unix_now();
    const std::int64_t today = local_day_of(f.now);
    f.today = day_text(today);
    bool bad_from = false, bad_to = false;
    auto from = given_date(q.from, bad_from);
    if (bad_from) return std::unexpected(kBadFrom);
    auto to = given_date(q.to, bad_to);
    if (bad_to) return std::unexpected(kBadTo);
    // The default start is the first of the current month whatever the given end is, so a request
    // naming only an end in an earlier month is refused with kFromAfterTo.
    const std::int64_t first = from.value_or(first_of_month(today));
    const std::int64_t last = to.value_or(today);
    if (first > last) return std::unexpected(kFromAfterTo);
    if (last - first > kMaxSpanDays) return std::unexpected(kSpanTooLong);
    // Rewritten from the day numbers because the SQL compares work_date as text, which sorts like
    // dates only when both sides have the same form.
    f.from = day_text(first);
    f.to = day_text(last);
    // This and the threshold must be read before the policy is moved into the frame further down.
    f.min_minutes = limited(q.min_minutes, policy.min_record_minutes);
    f.threshold = limited(q.threshold, policy.threshold_minutes);
    f.only_abnormal = q.only_abnormal.value_or(false);

    // Resolved through the pool before the transaction begins, so that no transaction is held open
    // during this lookup.
    TRY(ReportFilters filters, filters_of(pool, q, scope, org_num));

    // The figures and the events on one connection, one statement after the other.
    TRY(db::Tx tx, pool.begin());
    TRY(auto figures, (tx.query_one<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
                          kSelectCoverage, org_num, f.today)));
    // The names refer into figures, in the order of the selected columns, so figures must live
    // until the AwayCoverage at the end is built.
    auto& [devices, online, entrance_offline, arrived, default_end] = figures;
    f.default_shift_end_minute = default_end;
    f.policy = std::move(policy);
    TRY(std::vector<AwayEventRead> events, read_events(tx, org_num, f, filters));
    // Both statements only read. The transaction ends here because assembling works on values
    // alone; if the commit fails, the report is refused as well.
    TRY_DO(tx.commit());

    return assemble_away_report(f, AwayCoverage{devices, online, entrance_offline, arrived}, events);
}

Result<http::Response> get_away_report(http::Request& req, const db::DbPool& pool) {
    TRY(Json report, report_for_caller(req, pool));
    return json_response(report);
}

// The CSV headers are set only once the report exists, so an error leaves through TRY without
// them. The rows are those of the report's events list under the same filters; its summary,
// ongoing list and employee totals are not exported.
Result<http::Response> export_away_report(http::Request& req, const db::DbPool& pool) {
    TRY(Json report, report_for_caller(req, pool));
    http::Response res;
    res.headers.set("content-type", "text/csv; charset=utf-8");
    res.headers.set("content-disposition", "attachment; filename=\"away-report.csv\"");
    res.body = away_report_csv(report);
    return res;
}

}  // namespace tessaro::ta
