/*
 * Turns a date range into weekday-tagged days and decides whether a day is rest for an employee.
 * resolve_rest_day looks up the roster row and the holiday kind, then hands both to
 * resolve_rest_day_with, which holds the whole order of precedence. No state is kept between
 * calls.
 */
#include "ta_punches/reports/report_calendar.hpp"

#include <algorithm>

#include "ta_punches/engine/governing_group.hpp"

namespace tessaro::ta {

std::vector<ReportDay> list_report_days(LocalDate from, LocalDate to) {
    std::vector<ReportDay> days;
    if (from > to) return days;
    days.reserve(static_cast<std::size_t>((to - from).count()) + 1);
    // The end test follows the push, so from == to yields one day; the guard above matters because
    // a later start would never meet `to`.
    for (LocalDate d = from;; d += std::chrono::days{1}) {
        std::chrono::weekday w{d};
        days.push_back(ReportDay{format_ymd(d), w.iso_encoding()});
        if (d == to) break;
    }
    return days;
}

const ReportGroup* select_report_group(const std::vector<ReportGroup>& groups, std::int32_t user_id,
                                       std::int32_t department_id) {
    return governing_group(groups, user_id, department_id);
}

bool resolve_rest_day_with(std::optional<bool> roster_rest, std::string_view kind, std::uint32_t weekday,
                           const ReportGroup* group) {
    if (roster_rest) return *roster_rest;
    const bool weekend = weekday >= 6;
    if (!group) {
        if (kind == "holiday") return true;
        if (kind == "workday_override") return false;
        return weekend;
    }
    bool base = weekend;
    // Workdays {1..6} make Saturday (6) a workday.
    if (!group->workdays.empty())
        base = std::find(group->workdays.begin(), group->workdays.end(), static_cast<std::int32_t>(weekday)) ==
               group->workdays.end();
    // Without skip_holidays a holiday falls through to the weekday result.
    if (kind == "holiday" && group->skip_holidays) return true;
    if (kind == "workday_override") return false;
    return base;
}

bool resolve_rest_day(std::int32_t user_id, const std::string& date, std::uint32_t weekday,
                      const ScheduleRestMap& schedules, const HolidayKindMap& holidays, const ReportGroup* group) {
    std::optional<bool> roster;
    // A stored false still counts as a row and forces work, even on a holiday.
    if (auto it = schedules.find(EmployeeDateKey{user_id, date}); it != schedules.end()) roster = it->second;
    std::string_view kind;
    if (auto it = holidays.find(date); it != holidays.end()) kind = it->second;
    return resolve_rest_day_with(roster, kind, weekday, group);
}

}  // namespace tessaro::ta
