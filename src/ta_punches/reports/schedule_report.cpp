/*
 * Builds the schedule report: for each employee and day of the range, whether the day is work or
 * rest and which shift applies. The reads come first; shifts and roster cells then go into hash
 * maps, so the loop over employees and days needs no further query. A roster cell decides a day,
 * and without one the holiday, the weekday and the employee's group do. Each decided day feeds
 * three tallies at once: the employee's row, the day's column and the grand totals, so a new kind
 * of day must be added to all three.
 */
#include <cmath>
#include <map>
#include <unordered_map>

#include "ta_punches/reports/detail_reports.hpp"
#include "ta_punches/reports/report_reads.hpp"

namespace tessaro::ta {

namespace {

// Default shifts come first, then ascending ids; the choice of the organisation's default shift in
// the loop over these rows depends on that order. Disabled shifts are left out, so a cell that
// still names one finds no entry later.
constexpr std::string_view kSelectShifts = R"sql(
SELECT id, code, name, color_token, start_minute, end_minute, crosses_midnight, break_minutes, is_default
FROM attendance_native.shifts WHERE org_num = $1::int4 AND enabled ORDER BY is_default DESC, id
)sql";

// The dates are compared as text, which matches calendar order only while they are written as
// zero-padded year, month and day.
constexpr std::string_view kSelectCells = R"sql(
SELECT user_id, work_date, shift_id, is_rest_day, source FROM attendance_native.schedules
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

struct PlannedShift {
    std::string code, name, color;
    std::int32_t minutes = 0;
    bool is_default = false;
};

struct Cell {
    // Empty when the roster has an entry for the day but names no shift; the default shift then
    // fills in.
    std::optional<std::int64_t> shift_id;
    bool rest = false;
    std::string source;
};

// Planned working minutes of a shift given in minutes of the day, less the break and never below
// zero.
std::int32_t planned_minutes(std::int32_t start, std::int32_t end, bool crosses, std::int32_t pause) {
    // An end at or before the start lies on the next day. From 1320 to 360 with a break of 60, the
    // end becomes 1800 and the result is 1800 - 1320 - 60 = 420; equal start and end count as a
    // full 1440 minutes before the break.
    const std::int32_t until = crosses || end <= start ? end + 1440 : end;
    return std::max(0, until - start - pause);
}

}  // namespace

Result<Json> get_schedule_report_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                      const ReportViewQuery& query, const Clock& clock) {
    TRY(ReportRange range, parse_report_range(pool, who, query, 62, clock));
    const std::string from = format_ymd(range.from), to = format_ymd(range.to);
    const auto days = list_report_days(range.from, range.to);

    TRY(auto employees, read_report_employees(pool, who.org_num, from, to, range.only_user_id, range.department_ids,
                                              InactiveEmployees::LeftOut));
    TRY(auto shift_rows, (pool.query<std::int64_t, std::string, std::string, std::string, std::int32_t, std::int32_t,
                                     bool, std::int32_t, bool>(kSelectShifts, who.org_num)));
    TRY(auto cell_rows, (pool.query<std::int32_t, std::string, std::optional<std::int64_t>, bool, std::string>(
                            kSelectCells, who.org_num, from, to)));
    TRY(HolidayRows holidays, read_holidays(pool, who.org_num, from, to));
    TRY(auto groups, read_report_groups(pool, who.org_num));

    std::unordered_map<std::int64_t, PlannedShift> shifts;
    std::optional<std::int64_t> org_default;
    Json shift_list = Json::array();
    for (auto& [id, code, name, color, start, end, crosses, pause, is_default] : shift_rows) {
        PlannedShift s{code, name, color, planned_minutes(start, end, crosses, pause), is_default};
        shift_list.push_back(Json{{"id", id}, {"code", code}, {"name", name}, {"color_token", color},
                                  {"planned_hours", report_hours(s.minutes)}});
        // The first row is taken provisionally and a flagged default replaces it. Without a
        // flagged shift the lowest enabled id stays; with several flagged, the highest id among
        // them wins. With no enabled shift this remains empty.
        if (!org_default || is_default) org_default = id;
        shifts.emplace(id, std::move(s));
    }
    // Keyed by employee and date text, so the dates of the roster must be spelled exactly like
    // those of the day list or the lookup misses. Were a key to occur twice, emplace would keep
    // the first cell.
    std::unordered_map<EmployeeDateKey, Cell, EmployeeDateHash> cells;
    cells.reserve(cell_rows.size());
    for (auto& [user, date, shift, rest, source] : cell_rows)
        cells.emplace(EmployeeDateKey{user, std::move(date)}, Cell{shift, rest, std::move(source)});

    struct Column {
        std::int64_t scheduled = 0, rest = 0;
        std::map<std::string, std::int64_t> by_shift;
    };
    // Runs parallel to the day list: index i is the same date in both.
    std::vector<Column> columns(days.size());
    std::int64_t total_scheduled = 0, total_rest = 0, total_explicit = 0, total_minutes = 0;
    Json items = Json::array();
    for (const ReportEmployee& e : employees) {
        const ReportGroup* group = select_report_group(groups, e.user_id, e.department_id);
        // The group's default goes before the organisation's. If it names a disabled shift, the
        // day ends up as UNSET; there is no second fallback to the organisation's default.
        const std::optional<std::int64_t> default_shift =
            group && group->default_shift_id ? group->default_shift_id : org_default;
        std::int64_t work = 0, rest = 0, explicit_days = 0, minutes = 0;
        std::map<std::string, std::int64_t> shift_counts;
        Json daily = Json::object();
        for (std::size_t i = 0; i < days.size(); ++i) {
            const ReportDay& d = days[i];
            bool is_rest = false;
            std::optional<std::int64_t> shift_id;
            std::string source = "default";
            if (auto it = cells.find(EmployeeDateKey{e.user_id, d.date}); it != cells.end()) {
                // Any cell counts as explicit, even one without a shift of its own that borrows
                // the default below.
                ++explicit_days;
                is_rest = it->second.rest;
                shift_id = it->second.shift_id ? it->second.shift_id : default_shift;
                source = it->second.source;
            } else {
                // Stays empty on a date without a holiday entry, leaving the weekday and the group
                // to decide.
                std::string_view kind;
                if (auto h = holidays.kinds.find(d.date); h != holidays.kinds.end()) kind = h->second;
                // The roster decides first; without a cell the calendar of the group (or the week) does.
                is_rest = resolve_rest_day_with(std::nullopt, kind, d.weekday, group);
                shift_id = default_shift;
            }
            // Rest wins over any shift the cell names: the day adds no minutes and no shift count.
            // The source still tells a roster entry from a rest day found by the calendar.
            if (is_rest) {
                ++rest;
                ++columns[i].rest;
                daily[d.date] = Json{{"code", "REST"}, {"name", "休"}, {"is_rest", true}, {"source", source}};
                continue;
            }
            // Counted before the shift is looked up, so an UNSET day is a scheduled day with no
            // planned minutes. Scheduled and rest days therefore add up to the length of the range
            // for each employee.
            ++work;
            ++columns[i].scheduled;
            auto known = shift_id ? shifts.find(*shift_id) : shifts.end();
            if (known == shifts.end()) {
                daily[d.date] = Json{{"code", "UNSET"}, {"name", "未设班次"}, {"is_rest", false}, {"source", source}};
                continue;
            }
            const PlannedShift& s = known->second;
            minutes += s.minutes;
            // Counted by code and not by id, so shifts that share a code fall into one count, here
            // and in the column.
            ++shift_counts[s.code];
            ++columns[i].by_shift[s.code];
            daily[d.date] = Json{{"shift_id", *shift_id}, {"code", s.code},      {"name", s.name},
                                 {"color_token", s.color}, {"is_rest", false},  {"source", source},
                                 {"is_default_shift", s.is_default}};
        }
        total_scheduled += work;
        total_rest += rest;
        total_explicit += explicit_days;
        total_minutes += minutes;
        items.push_back(Json{{"user_id", e.user_id},
                             {"username", e.username},
                             {"user_name", e.user_name},
                             {"employee_no", e.employee_no},
                             {"department_name", e.department_name},
                             {"workdays", work},
                             {"rest_days", rest},
                             {"explicit_days", explicit_days},
                             {"default_days", static_cast<std::int64_t>(days.size()) - explicit_days},
                             {"planned_hours", report_hours(minutes)},
                             {"shift_counts", shift_counts},
                             {"daily", std::move(daily)}});
    }
    // One entry per day, including days with nobody scheduled; with no employees the counts are
    // zero.
    Json coverage = Json::array();
    for (std::size_t i = 0; i < days.size(); ++i)
        coverage.push_back(Json{{"date", days[i].date},
                                {"weekday", days[i].weekday},
                                {"scheduled_count", columns[i].scheduled},
                                {"rest_count", columns[i].rest},
                                {"by_shift", columns[i].by_shift}});
    const std::int64_t person_days = total_scheduled + total_rest;
    // Share of person-days with a roster cell, as a whole percentage. For 20 employees over 30
    // days there are 600 person-days, and 450 cells give 75. Without employees the divisor would
    // be zero, so the rate is set to 0.
    const double rate =
        person_days < 1 ? 0.0 : std::round(100.0 * static_cast<double>(total_explicit) / static_cast<double>(person_days));
    return Json{{"from", from},
                {"to", to},
                {"overview", Json{{"employees", items.size()},
                                  {"days", days.size()},
                                  {"scheduled_person_days", total_scheduled},
                                  {"rest_person_days", total_rest},
                                  {"explicit_rate", rate},
                                  {"total_planned_hours", report_hours(total_minutes)}}},
                {"shifts", std::move(shift_list)},
                {"coverage", std::move(coverage)},
                {"items", std::move(items)}};
}

}  // namespace tessaro::ta
