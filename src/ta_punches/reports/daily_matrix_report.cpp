/*
 * Builds a grid with one row per employee and one cell per date of the range. Stored results are
 * first turned into JSON cells keyed by employee and date; the walk over employees and dates then
 * picks up each cell, or makes a placeholder where no record exists, and adds the rest-day flag.
 * The dates are also returned as a list with their weekdays, so a client can lay out the columns
 * and look up each cell by its date.
 */
#include <unordered_map>

#include "ta_punches/reports/detail_reports.hpp"
#include "ta_punches/reports/report_reads.hpp"

namespace tessaro::ta {

namespace {

// The columns are read by position: their order must match the type list of the query and the
// names bound in the loop below. Two neighbouring integer columns swapped here would still compile
// and show the wrong figures.
constexpr std::string_view kSelectResults = R"sql(
SELECT user_id, work_date, status, shift_name,
       coalesce(to_char(first_in_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       coalesce(to_char(last_out_at AT TIME ZONE 'Asia/Shanghai', 'HH24:MI'), ''),
       work_minutes, late_minutes, early_leave_minutes, overtime_minutes, away_count, away_minutes, away_abnormal,
       presence_state, settlement_state, signback_status
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
  AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

}  // namespace

Result<Json> get_daily_matrix_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                          const ReportViewQuery& query, const Clock& clock) {
    TRY(ReportRange range, parse_report_range(pool, who, query, 62, clock));
    // Kept as text because it is compared with the dates of the range; for year-month-day text,
    // alphabetical order is also date order.
    const std::string today = format_ymd(today_local_date(clock));
    const std::string from = format_ymd(range.from), to = format_ymd(range.to);
    const auto days = list_report_days(range.from, range.to);

    TRY(auto employees, read_report_employees(pool, who.org_num, from, to, range.only_user_id, range.department_ids,
                                              InactiveEmployees::WithResultsInRange));
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool,
                               std::string, std::string, std::string>(kSelectResults, who.org_num, from, to,
                                                                      range.only_user_id)));
    // Read up to the end of the range and not just to today, because future cells also have to
    // show whether they are rest days.
    TRY(HolidayRows holidays, read_holidays(pool, who.org_num, from, to));
    TRY(ScheduleRestMap roster, read_roster_rest(pool, who.org_num, from, to));
    TRY(auto groups, read_report_groups(pool, who.org_num));

    // Holds finished cells without is_rest_day, which depends on the employee's group, the roster
    // and the holidays and is added during the walk.
    std::unordered_map<EmployeeDateKey, Json, EmployeeDateHash> cells;
    cells.reserve(rows.size());
    for (auto& [user, date, status, shift, first_in, last_out, work, late, early, overtime, away, away_minutes,
                abnormal, presence, settlement, signback] : rows)
        cells.emplace(EmployeeDateKey{user, std::move(date)},
                      Json{{"status", status},
                           {"shift_name", shift},
                           {"first_in", first_in},
                           {"last_out", last_out},
                           {"work_hours", report_hours(work)},
                           {"late_minutes", late},
                           {"early_leave_minutes", early},
                           {"overtime_minutes", overtime},
                           {"away_count", away},
                           {"away_minutes", away_minutes},
                           {"away_abnormal", abnormal},
                           {"presence_state", presence},
                           {"settlement_state", settlement},
                           {"signback_status", signback}});
    // The values are in the cells by now, so the row contents are dropped before the output grid
    // is built next to them.
    rows.clear();

    Json out_rows = Json::array();
    for (const ReportEmployee& e : employees) {
        const ReportGroup* group = select_report_group(groups, e.user_id, e.department_id);
        Json row_cells = Json::object();
        for (const ReportDay& d : days) {
            // Worked out for stored and empty days alike. A record on a rest day keeps its own
            // status and only gains the flag, so work done on a rest day stays visible.
            const bool rest = resolve_rest_day(e.user_id, d.date, d.weekday, roster, holidays.kinds, group);
            auto it = cells.find(EmployeeDateKey{e.user_id, d.date});
            Json cell;
            if (it != cells.end()) {
                cell = it->second;
                cell["is_rest_day"] = rest;
            } else {
                // Rest is tested before the future, so a coming rest day shows as "rest". With
                // today at 2024-05-10, an empty working day on 2024-05-13 is "future" and one on
                // 2024-05-09 is "uncomputed"; today itself also counts as "uncomputed", because
                // the comparison is strict.
                cell = Json{{"status", rest ? "rest" : d.date > today ? "future" : "uncomputed"}, {"is_rest_day", rest}};
            }
            row_cells[d.date] = std::move(cell);
        }
        out_rows.push_back(Json{{"user_id", e.user_id},
                                {"username", e.username},
                                {"user_name", e.user_name},
                                {"employee_no", e.employee_no},
                                {"department_name", e.department_name},
                                {"is_inactive", e.inactive},
                                {"cells", std::move(row_cells)}});
    }
    Json dates = Json::array();
    // Uses the same day list as the cells, so each date given here has a cell in each row.
    for (const ReportDay& d : days) dates.push_back(Json{{"date", d.date}, {"weekday", d.weekday}});
    return Json{{"from", from}, {"to", to}, {"dates", std::move(dates)}, {"rows", std::move(out_rows)}};
}

}  // namespace tessaro::ta
