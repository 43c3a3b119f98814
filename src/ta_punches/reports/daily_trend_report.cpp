/*
 * Counts, for each date of the range, how many employees fall into each attendance group, and
 * derives an on-time rate. The day loop is the outer one, and the order of checks inside it
 * decides the outcome: rest days first, then future dates, then inactive employees past their last
 * result, and only then the stored status. The holiday and weekend flags are added for display and
 * do not enter the counts directly.
 */
#include <cmath>
#include <unordered_map>

#include "ta_punches/reports/detail_reports.hpp"
#include "ta_punches/reports/report_reads.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectResults = R"sql(
SELECT user_id, work_date, status, work_minutes FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
  AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

struct DayResult {
    std::string status;
    std::int32_t work_minutes = 0;
};

// On days up to today, expected is the sum of normal, late_early, missing_absent, leave_trip and
// uncomputed. Rest days stay outside expected, and rest_ot is a part of rest. On future dates
// leave_trip can grow while expected stays 0.
struct Counters {
    std::int32_t expected = 0, normal = 0, late_early = 0, missing_absent = 0, leave_trip = 0, uncomputed = 0,
                 rest = 0, rest_ot = 0;
};

bool is_leave(const std::string& s) { return s == "leave" || s == "trip" || s == "field"; }

}  // namespace

Result<Json> get_daily_trend_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                         const ReportViewQuery& query, const Clock& clock) {
    TRY(ReportRange range, parse_report_range(pool, who, query, 62, clock));
    const std::string today = format_ymd(today_local_date(clock));
    const std::string from = format_ymd(range.from), to = format_ymd(range.to);
    const auto days = list_report_days(range.from, range.to);

    TRY(auto employees, read_report_employees(pool, who.org_num, from, to, range.only_user_id, range.department_ids,
                                              InactiveEmployees::WithResultsInRange));
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::int32_t>(kSelectResults, who.org_num, from,
                                                                                     to, range.only_user_id)));
    TRY(HolidayRows holidays, read_holidays(pool, who.org_num, from, to));
    TRY(ScheduleRestMap roster, read_roster_rest(pool, who.org_num, from, to));
    TRY(auto groups, read_report_groups(pool, who.org_num));

    std::unordered_map<EmployeeDateKey, DayResult, EmployeeDateHash> results;
    // The last date with a stored result per employee, within the range only. It decides how long
    // an inactive employee is still expected.
    std::unordered_map<std::int32_t, std::string> latest;
    results.reserve(rows.size());
    for (auto& [user, date, status, work] : rows) {
        // A new entry starts as an empty string, which sorts before any date, so the first row
        // sets it. This has to happen before the date is moved into the key below.
        std::string& last = latest[user];
        if (date > last) last = date;
        results.emplace(EmployeeDateKey{user, std::move(date)}, DayResult{std::move(status), work});
    }
    // Runs parallel to employees by index, so the group is chosen once per employee and not again
    // for each date. Neither list may be reordered on its own.
    std::vector<const ReportGroup*> group_of;
    group_of.reserve(employees.size());
    for (const ReportEmployee& e : employees) group_of.push_back(select_report_group(groups, e.user_id, e.department_id));

    Json out_days = Json::array();
    for (const ReportDay& d : days) {
        Counters c;
        const bool future = d.date > today;
        for (std::size_t i = 0; i < employees.size(); ++i) {
            const ReportEmployee& e = employees[i];
            auto it = results.find(EmployeeDateKey{e.user_id, d.date});
            const DayResult* r = it == results.end() ? nullptr : &it->second;
            // A rest day never adds to expected, even when someone worked. Such work shows only in
            // rest_ot, recognised by the status "overtime" or by work minutes above 0.
            if (resolve_rest_day(e.user_id, d.date, d.weekday, roster, holidays.kinds, group_of[i])) {
                ++c.rest;
                if (r && (r->status == "overtime" || r->work_minutes > 0)) ++c.rest_ot;
                continue;
            }
            // Nobody is expected yet on a future date, but leave, trips and field work already
            // stored are counted so they can be seen ahead.
            if (future) {
                if (r && is_leave(r->status)) ++c.leave_trip;
                continue;
            }
            // An inactive employee counts up to and including the last stored date: with a last
            // result on 10 May, 10 May is counted and 11 May is not. Without a result in the
            // range, the employee is not expected on any day.
            if (e.inactive) {
                auto l = latest.find(e.user_id);
                if (l == latest.end() || d.date > l->second) continue;
            }
            ++c.expected;
            // A stored "rest" on a day resolved here as working is treated like a missing record.
            // A status that none of the branches names ends up in normal, so a newly introduced
            // one raises the on-time rate until it gets a branch of its own.
            if (!r || r->status == "rest") ++c.uncomputed;
            else if (r->status == "late" || r->status == "early_leave" || r->status == "late_and_early") ++c.late_early;
            else if (r->status == "missing_punch" || r->status == "absent") ++c.missing_absent;
            else if (is_leave(r->status)) ++c.leave_trip;
            else ++c.normal;
        }
        const std::int32_t settled = c.expected - c.uncomputed;
        Json rate = nullptr;
        // With nobody settled the rate stays null, which avoids a division by zero and keeps "no
        // data" apart from 0 percent. With 20 expected, 2 uncomputed and 15 normal, 15 / 18 * 1000
        // is 833.3, rounded to 833 and given as 83.3. Leave stays in the divisor and so lowers the
        // rate.
        if (settled >= 1) {
            const double v = std::round(static_cast<double>(c.normal) / settled * 1000.0) / 10.0;
            if (std::isfinite(v)) rate = v;
        }
        // Kind and name are looked up separately: a date can carry a holiday name without being
        // flagged as a holiday when its kind is something else.
        auto kind = holidays.kinds.find(d.date);
        auto name = holidays.names.find(d.date);
        out_days.push_back(Json{{"date", d.date},
                                {"expected", c.expected},
                                {"holiday_name", name == holidays.names.end() ? "" : name->second},
                                {"is_future", future},
                                {"is_holiday", kind != holidays.kinds.end() && kind->second == "holiday"},
                                {"is_weekend", d.weekday >= 6},
                                {"late_early", c.late_early},
                                {"leave_trip", c.leave_trip},
                                {"missing_absent", c.missing_absent},
                                {"normal", c.normal},
                                {"on_time_rate", rate},
                                {"rest", c.rest},
                                {"rest_ot", c.rest_ot},
                                {"settled", settled},
                                {"uncomputed", c.uncomputed},
                                {"weekday", d.weekday}});
    }
    // The employee total is the length of the whole list, inactive people included, so it can be
    // higher than expected on any single day.
    return Json{{"days", std::move(out_days)}, {"employees", employees.size()}, {"from", from}, {"to", to}};
}

}  // namespace tessaro::ta
