/*
 * Builds one employee's day-by-day timeline as JSON: shift hours, punches, away intervals and
 * status for each day, then a summary of the whole range. The body function checks access and
 * dates, runs all its reads, indexes the rows by date or shift id, and then walks the days once,
 * filling the day list and the totals together. Positions on the time axis are minutes from the
 * local midnight of the work date, so a time after the next midnight exceeds 1440.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/text.hpp"
#include "ta_punches/reports/detail_reports.hpp"
#include "ta_punches/reports/report_reads.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadFrom{400, "起始日期格式无效"};
constexpr ApiError kBadTo{400, "截止日期格式无效"};
constexpr ApiError kBadSpan{400, "时间轴查询跨度需在 1~62 天内"};
constexpr ApiError kNoEmployee{404, "员工不存在"};

// A blank real name falls back to the username, and a missing department becomes id 0 or the
// placeholder name. The department join also compares org_num, so a department of another
// organisation doesn't supply a name.
constexpr std::string_view kSelectEmployee = R"sql(
SELECT a.id, a.username, coalesce(a.department_id, 0),
       coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username), coalesce(a.user_num, ''),
       coalesce(d.name, '未分配部门')
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4 AND a.id = $2::int4
)sql";

// Each punch is read twice: as a Shanghai clock label and as whole epoch seconds for the minute
// arithmetic. A punch that is null gives an empty label and a null instant. Work dates are
// compared as text, which needs fixed-width, year-first dates.
constexpr std::string_view kSelectRecords = R"sql(
SELECT work_date, status, shift_id, shift_name,
       coalesce(to_char(first_in_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       coalesce(to_char(last_out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       floor(extract(epoch FROM first_in_at))::int8, floor(extract(epoch FROM last_out_at))::int8,
       work_minutes, late_minutes, early_leave_minutes, overtime_minutes, signback_status
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
)sql";

constexpr std::string_view kSelectRoster = R"sql(
SELECT work_date, shift_id, is_rest_day FROM attendance_native.schedules
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
)sql";

// The order matters: the first row becomes the fallback shift, so a default shift wins, then the
// lowest id.
constexpr std::string_view kSelectShifts = R"sql(
SELECT id, name, start_minute, end_minute, crosses_midnight FROM attendance_native.shifts
WHERE org_num = $1::int4 AND enabled ORDER BY is_default DESC, id
)sql";

constexpr std::string_view kSelectAway = R"sql(
SELECT work_date, floor(extract(epoch FROM out_at))::int8, floor(extract(epoch FROM return_at))::int8,
       coalesce(to_char(out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       coalesce(to_char(return_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       duration_minutes, is_abnormal, exempt_reason
FROM attendance_native.away_events
WHERE org_num = $1::int4 AND user_id = $2::int4 AND work_date >= $3::text AND work_date <= $4::text
ORDER BY out_at
)sql";

// Start and end are minutes after midnight: 540 is 09:00 and 1080 is 18:00.
struct TimelineShift {
    std::string name;
    std::int32_t start = 540, end = 1080;
    bool crosses = false;
};

// The stored result of one work date. The optional members keep "no shift" and "no punch" apart
// from an id or instant of zero.
struct Record {
    std::string status;
    std::optional<std::int64_t> shift_id;
    std::string shift_name, first_in, last_out;
    std::optional<std::int64_t> first_in_ep, last_out_ep;
    std::int32_t work = 0, late = 0, early = 0, overtime = 0;
    std::string signback;
};

// Two layers of optional separate three cases: an outer nullopt is text that doesn't parse, an
// inner nullopt is a missing or blank parameter that the caller replaces with a default, and
// otherwise the date is inside.
std::optional<std::optional<LocalDate>> given(const std::optional<std::string>& text) {
    if (!text || text::trim(*text).empty()) return std::optional<LocalDate>();
    auto d = parse_ymd_date(*text);
    if (!d) return std::nullopt;
    return std::optional<LocalDate>(*d);
}

// Wraps past midnight, so 1500 gives 60 and the label "01:00". Expects minutes that are not
// negative.
std::string clock_label(std::int64_t minutes) {
    const std::int64_t m = minutes % 1440;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60));
    return buf;
}

}  // namespace

// The day count times 86400 is midnight UTC; taking off 28800 seconds gives midnight at UTC+8, the
// same zone as the labels in the queries. A punch at 01:00 on the following day gives 1500.
// Results are rounded to the nearest minute and clamped to 0 through 2160, so anything beyond 36
// hours sits at the edge. A missing instant or an unreadable date gives nullopt.
std::optional<std::int32_t> minutes_from_local_midnight(std::optional<std::int64_t> instant, std::string_view date) {
    if (!instant) return std::nullopt;
    auto d = parse_ymd_date(date);
    if (!d) return std::nullopt;
    const std::int64_t midnight = static_cast<std::int64_t>(d->time_since_epoch().count()) * 86400 - 28800;
    const double minutes = std::round(static_cast<double>(*instant - midnight) / 60.0);
    return static_cast<std::int32_t>(std::clamp(minutes, 0.0, 2160.0));
}

Result<Json> get_employee_timeline_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                        const EmployeeTimelineQuery& query, const Clock& clock) {
    const std::int32_t target = query.user_id.value_or(who.user_id);
    // Runs before every other read, so a caller who may not see the target gets this error
    // whatever the dates are and whether or not the employee exists.
    TRY_DO(authorize_target_employee(pool, who, target));
    const LocalDate today_date = today_local_date(clock);
    const std::chrono::year_month_day ymd{today_date};
    auto from_given = given(query.from);
    if (!from_given) return std::unexpected(kBadFrom);
    auto to_given = given(query.to);
    if (!to_given) return std::unexpected(kBadTo);
    // The defaults are the first of the current month and today, each applied on its own. A lone
    // end date in an earlier month therefore leaves the start after the end and fails the span
    // check.
    const LocalDate first = from_given->value_or(LocalDate{ymd.year() / ymd.month() / std::chrono::day{1}});
    const LocalDate last = to_given->value_or(today_date);
    if (first > last || (last - first).count() > 62) return std::unexpected(kBadSpan);
    const std::string from = format_ymd(first), to = format_ymd(last), today = format_ymd(today_date);
    const auto days = list_report_days(first, last);

    TRY(auto employee, (pool.query_opt<std::int32_t, std::string, std::int32_t, std::string, std::string, std::string>(
                           kSelectEmployee, who.org_num, target)));
    TRY(auto record_rows, (pool.query<std::string, std::string, std::optional<std::int64_t>, std::string, std::string,
                                      std::string, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                      std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::string>(
                              kSelectRecords, who.org_num, target, from, to)));
    TRY(auto roster_rows, (pool.query<std::string, std::optional<std::int64_t>, bool>(kSelectRoster, who.org_num,
                                                                                      target, from, to)));
    TRY(HolidayRows holidays, read_holidays(pool, who.org_num, from, to));
    TRY(auto groups, read_report_groups(pool, who.org_num));
    TRY(auto shift_rows, (pool.query<std::int64_t, std::string, std::int32_t, std::int32_t, bool>(kSelectShifts,
                                                                                                  who.org_num)));
    TRY(auto away_rows, (pool.query<std::string, std::int64_t, std::optional<std::int64_t>, std::string, std::string,
                                    std::int32_t, bool, std::string>(kSelectAway, who.org_num, target, from, to)));
    // Must come before the binding below, whose names refer into the optional's value.
    if (!employee) return std::unexpected(kNoEmployee);
    auto& [user_id, username, department_id, user_name, employee_no, department_name] = *employee;

    std::unordered_map<std::string, Record> records;
    for (auto& [date, status, shift_id, shift_name, first_in, last_out, in_ep, out_ep, work, late, early, overtime,
                signback] : record_rows)
        records.emplace(std::move(date), Record{std::move(status), shift_id, std::move(shift_name), std::move(first_in),
                                                std::move(last_out), in_ep, out_ep, work, late, early, overtime,
                                                std::move(signback)});
    ScheduleRestMap rest_map;
    std::unordered_map<std::string, std::optional<std::int64_t>> roster_shift;
    for (auto& [date, shift_id, rest] : roster_rows) {
        // The date is used here before the next line moves it away; swapping the two would key the
        // rest map with a moved-from string.
        rest_map.emplace(EmployeeDateKey{target, date}, rest);
        roster_shift.emplace(std::move(date), shift_id);
    }
    std::unordered_map<std::int64_t, TimelineShift> shifts;
    std::optional<TimelineShift> first_shift;
    for (auto& [id, name, start, end, crosses] : shift_rows) {
        TimelineShift s{std::move(name), start, end, crosses};
        // Copied before s is moved into the map on the next line.
        if (!first_shift) first_shift = s;
        shifts.emplace(id, std::move(s));
    }
    const ReportGroup* group = select_report_group(groups, target, department_id);
    // The fallback hours for days without a usable shift: the group's default if it is among the
    // enabled shifts, else the first enabled shift, else this built-in 09:00 to 18:00.
    TimelineShift base{"标准白班", 540, 1080, false};
    if (group && group->default_shift_id && shifts.contains(*group->default_shift_id))
        base = shifts.at(*group->default_shift_id);
    else if (first_shift)
        base = *first_shift;

    std::unordered_map<std::string, Json> away;
    std::int64_t away_count = 0;
    for (auto& [date, out_ep, ret_ep, out_hm, ret_hm, minutes, abnormal, exempt] : away_rows) {
        // Events under a minute are dropped from both the list and the count, unless they are
        // marked abnormal. An event with no return yet keeps a null return_minute.
        if (minutes < 1 && !abnormal) continue;
        auto out_minute = minutes_from_local_midnight(out_ep, date);
        auto ret_minute = minutes_from_local_midnight(ret_ep, date);
        Json& list = away[date];
        if (list.is_null()) list = Json::array();
        list.push_back(Json{{"duration_minutes", minutes},
                            {"exempt_reason", exempt},
                            {"is_abnormal", abnormal},
                            {"out_label", out_hm},
                            {"out_minute", out_minute ? Json(*out_minute) : Json(nullptr)},
                            {"return_label", ret_hm},
                            {"return_minute", ret_minute ? Json(*ret_minute) : Json(nullptr)}});
        ++away_count;
    }

    std::int64_t normal = 0, late_days = 0, early_days = 0, missing = 0, leave = 0;
    std::int64_t in_sum = 0, in_count = 0, out_sum = 0, out_count = 0, overtime_sum = 0;
    Json out_days = Json::array();
    for (const ReportDay& d : days) {
        const bool rest = resolve_rest_day(target, d.date, d.weekday, rest_map, holidays.kinds, group);
        auto rec = records.find(d.date);
        const Record* r = rec == records.end() ? nullptr : &rec->second;
        std::optional<std::int64_t> shift_id;
        // The shift stored with the result wins over the roster's. An id that isn't among the
        // enabled shifts falls through to base on the line below.
        if (r && r->shift_id) shift_id = r->shift_id;
        else if (auto rs = roster_shift.find(d.date); rs != roster_shift.end() && rs->second) shift_id = rs->second;
        const TimelineShift& shift = shift_id && shifts.contains(*shift_id) ? shifts.at(*shift_id) : base;
        // An overnight shift gets an end beyond 1440 so that it stays after its start: 22:00 to
        // 06:00 is 1320 and 360, which becomes 1800.
        const std::int32_t end_minute =
            shift.end > shift.start ? shift.end : (shift.crosses ? shift.end + 1440 : shift.end);
        Json day_away = Json::array();
        if (auto a = away.find(d.date); a != away.end()) day_away = std::move(a->second);
        Json day{{"away_intervals", std::move(day_away)},
                 {"date", d.date},
                 {"is_rest_day", rest},
                 {"shift_end_minute", end_minute},
                 {"shift_start_minute", shift.start},
                 {"weekday", d.weekday}};
        if (!r) {
            // A rest day stays "rest" even when it lies ahead; only workdays after today are
            // "future". The remaining keys get neutral values so that each day has the same shape,
            // and the continue keeps such days out of the totals.
            day["status"] = rest ? "rest" : d.date > today ? "future" : "uncomputed";
            day["shift_name"] = rest ? std::string("排休") : shift.name;
            day["early_leave_minutes"] = 0;
            day["first_in"] = "";
            day["first_in_minute"] = nullptr;
            day["last_out"] = "";
            day["last_out_minute"] = nullptr;
            day["late_minutes"] = 0;
            day["overtime_minutes"] = 0;
            day["signback_status"] = "pending";
            day["work_hours"] = 0.0;
            out_days.push_back(std::move(day));
            continue;
        }
        const auto in_minute = minutes_from_local_midnight(r->first_in_ep, d.date);
        const auto out_minute = minutes_from_local_midnight(r->last_out_ep, d.date);
        // A stored "rest" on a day the calendar now treats as a workday is shown as uncomputed,
        // since that result no longer settles the day.
        day["status"] = r->status == "rest" && !rest ? std::string("uncomputed") : r->status;
        // The stored name is kept even if the hours shown came from base.
        day["shift_name"] = r->shift_name.empty() ? shift.name : r->shift_name;
        day["early_leave_minutes"] = r->early;
        day["first_in"] = r->first_in;
        day["first_in_minute"] = in_minute ? Json(*in_minute) : Json(nullptr);
        day["last_out"] = r->last_out;
        day["last_out_minute"] = out_minute ? Json(*out_minute) : Json(nullptr);
        day["late_minutes"] = r->late;
        day["overtime_minutes"] = r->overtime;
        day["signback_status"] = r->signback;
        day["work_hours"] = report_hours(r->work);
        out_days.push_back(std::move(day));

        // The totals use the stored status, whether or not the day is a rest day. A late_and_early
        // day adds to both late_days and early_days, so the totals can add up to more than the
        // number of days.
        const std::string& s = r->status;
        if (s == "normal" || s == "overtime") ++normal;
        if (s == "late" || s == "late_and_early") ++late_days;
        if (s == "early_leave" || s == "late_and_early") ++early_days;
        if (s == "missing_punch" || s == "absent") ++missing;
        if (s == "leave" || s == "trip" || s == "field") ++leave;
        if (in_minute) in_sum += *in_minute, ++in_count;
        if (out_minute) out_sum += *out_minute, ++out_count;
        overtime_sum += r->overtime;
    }
    // Averages cover only the days that have the punch, and stay empty without one. Division drops
    // the fraction: arrivals at 535 and 546 sum to 1081, giving 540 and "09:00". Departures at
    // 1080 and 1500 average 1290, or "21:30", because the late one is counted past midnight.
    Json summary{{"avg_in_label", in_count ? clock_label(in_sum / in_count) : std::string()},
                 {"avg_out_label", out_count ? clock_label(out_sum / out_count) : std::string()},
                 {"away_count", away_count},
                 {"department_name", department_name},
                 {"early_days", early_days},
                 {"employee_no", employee_no},
                 {"late_days", late_days},
                 {"leave_days", leave},
                 {"missing_days", missing},
                 {"normal_days", normal},
                 {"overtime_hours", report_hours(overtime_sum)},
                 {"user_id", user_id},
                 {"user_name", user_name},
                 {"username", username}};
    return Json{{"days", std::move(out_days)}, {"employee", std::move(summary)}, {"from", from}, {"to", to}};
}

}  // namespace tessaro::ta
