#include "ta_punches/reports/period_summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ta_punches/reports/report_calendar.hpp"
#include "ta_punches/reports/report_range.hpp"

namespace tessaro::ta {

namespace {

constexpr std::int64_t kMaxSpanDays = 366;
// Employees whose day results and roster rows are read in one page: a page holds at most this many
// employees' rows of the range (366 days each), whatever the organisation's size.
constexpr std::size_t kEmployeesPerPage = 200;

// Active accounts, and inactive ones with a stored result in the range.
constexpr std::string_view kSelectEmployees = R"sql(
SELECT a.id, a.username, coalesce(a.department_id, 0),
       coalesce(nullif(btrim(coalesce(a.real_name, '')), ''), a.username), coalesce(a.user_num, ''),
       coalesce(d.name, '未分配部门'), (a.is_delete <> 0 OR coalesce(a.disable, 1) = 0)
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4
  AND ((a.is_delete = 0 AND coalesce(a.disable, 1) <> 0)
       OR EXISTS (SELECT 1 FROM attendance_native.daily_records r
                  WHERE r.org_num = a.org_num AND r.user_id = a.id AND r.work_date >= $2::text AND r.work_date <= $3::text))
  AND ($4::int4 IS NULL OR a.id = $4::int4)
  AND ($5::int4[] IS NULL OR a.department_id = ANY ($5::int4[]))
ORDER BY d.name NULLS LAST, a.id
)sql";

// One page of employees: their stored results of the range and their roster rows up to the effective
// end, side by side per date, in employee and date order.
constexpr std::string_view kSelectDays = R"sql(
SELECT coalesce(r.user_id, s.user_id), coalesce(r.work_date, s.work_date), r.status IS NOT NULL,
       coalesce(r.status, ''), coalesce(r.signback_status, ''), coalesce(r.work_minutes, 0),
       coalesce(r.overtime_minutes, 0), coalesce(r.late_minutes, 0), coalesce(r.early_leave_minutes, 0),
       coalesce(r.away_count, 0), coalesce(r.away_minutes, 0), coalesce(r.away_abnormal_count, 0), s.is_rest_day
FROM (SELECT user_id, work_date, status, signback_status, work_minutes, overtime_minutes, late_minutes,
             early_leave_minutes, away_count, away_minutes, away_abnormal_count
      FROM attendance_native.daily_records
      WHERE org_num = $1::int4 AND user_id = ANY ($5::int4[]) AND work_date >= $2::text AND work_date <= $3::text) r
FULL JOIN (SELECT user_id, work_date, is_rest_day FROM attendance_native.schedules
           WHERE org_num = $1::int4 AND user_id = ANY ($5::int4[]) AND work_date >= $2::text AND work_date <= $4::text) s
       ON s.user_id = r.user_id AND s.work_date = r.work_date
ORDER BY 1, 2
)sql";

constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, kind FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

constexpr std::string_view kSelectGroups = R"sql(
SELECT user_ids, department_ids, workdays, skip_holidays FROM attendance_native.attendance_groups
WHERE org_num = $1::int4 AND enabled ORDER BY id
)sql";

constexpr std::string_view kSelectOptions = R"sql(
SELECT id, name FROM vorn_common.think_department
WHERE org_num = $1::int4 AND id > 0 AND status = 1 AND coalesce(default_code, 0) = 0
  AND ($2::int4[] IS NULL OR id = ANY ($2::int4[]))
ORDER BY sort, id
)sql";

struct DayEntry {
    std::string date;
    bool has_record = false;
    std::string status, signback;
    std::int32_t work = 0, overtime = 0, late = 0, early = 0, away_count = 0, away_minutes = 0, away_abnormal = 0;
    std::optional<bool> roster_rest;
};

std::int32_t add32(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

void count_record(EmployeePeriodCounters& c, const DayEntry& r) {
    ++c.recorded;
    if (r.signback == "confirmed") ++c.signed_back;
    c.work_minutes += r.work;
    c.overtime_minutes += r.overtime;
}

void count_workday(EmployeePeriodCounters& c, const DayEntry* r) {
    ++c.expected;
    if (!r) {
        ++c.uncomputed;
        return;
    }
    count_record(c, *r);
    c.away_count = add32(c.away_count, r->away_count);
    c.away_minutes = add32(c.away_minutes, r->away_minutes);
    c.away_abnormal_count = add32(c.away_abnormal_count, r->away_abnormal);
    const std::string& s = r->status;
    if (s == "rest") {
        ++c.uncomputed;
        return;
    }
    ++c.settled;
    if (s == "normal" || s == "overtime") {
        ++c.normal;
    } else if (s == "late" || s == "early_leave" || s == "late_and_early") {
        ++c.abnormal;
        if (s != "early_leave") {
            ++c.late_days;
            c.late_minutes = add32(c.late_minutes, r->late);
        }
        if (s != "late") {
            ++c.early_days;
            c.early_minutes = add32(c.early_minutes, r->early);
        }
    } else if (s == "missing_punch") {
        ++c.missing;
    } else if (s == "absent") {
        ++c.absent;
    } else if (s == "leave") {
        ++c.leave;
    } else if (s == "trip") {
        ++c.trip;
    } else if (s == "field") {
        ++c.field;
    } else {
        // A status the engine does not write settles the day without a kind of its own.
    }
}

struct PeriodFrame {
    std::vector<ReportDay> elapsed;  // from .. effective end
    std::string future_from;         // the day after the effective end, when `to` is later
    std::string to;
    HolidayKindMap holidays;
    std::vector<ReportGroup> groups;
};

// One employee's tally from the entries of the page (ascending dates, or none).
void tally_employee(SummaryEmployee& e, const PeriodFrame& f, const std::vector<DayEntry>& entries) {
    EmployeePeriodCounters& c = e.counters;
    const ReportGroup* group = select_report_group(f.groups, e.user_id, e.department_id);
    std::optional<std::string> cutoff;
    bool any_record = false;
    for (const DayEntry& d : entries)
        if (d.has_record) {
            any_record = true;
            cutoff = d.date;  // the entries ascend, so the last one is the greatest
        }
    std::size_t at = 0;
    for (const ReportDay& day : f.elapsed) {
        while (at < entries.size() && entries[at].date < day.date) ++at;
        const DayEntry* entry = at < entries.size() && entries[at].date == day.date ? &entries[at] : nullptr;
        const DayEntry* r = entry && entry->has_record ? entry : nullptr;
        std::string_view kind;
        if (auto it = f.holidays.find(day.date); it != f.holidays.end()) kind = it->second;
        const bool rest = resolve_rest_day_with(entry ? entry->roster_rest : std::nullopt, kind, day.weekday, group);
        if (rest) {
            if (!r) continue;
            count_record(c, *r);
            if (r->work >= 1 || r->overtime >= 1 || r->status == "overtime") ++c.rest_overtime;
            continue;
        }
        if (e.inactive && (!cutoff || day.date > *cutoff)) continue;
        count_workday(c, r);
    }
    if (any_record && !f.future_from.empty()) {
        for (const DayEntry& d : entries) {
            if (!d.has_record || d.date < f.future_from || d.date > f.to) continue;
            ++c.recorded;
            if (d.signback == "confirmed") ++c.signed_back;
            if (d.status == "leave") ++c.leave;
            if (d.status == "trip") ++c.trip;
            if (d.status == "field") ++c.field;
        }
    }
    e.full_attendance = c.expected >= 1 && !e.inactive && c.uncomputed == 0 && c.normal == c.expected &&
                        c.abnormal == 0 && c.missing == 0 && c.absent == 0 && c.leave == 0;
}

void add_counters(EmployeePeriodCounters& to, const EmployeePeriodCounters& c) {
    to.expected = add32(to.expected, c.expected);
    to.settled = add32(to.settled, c.settled);
    to.uncomputed = add32(to.uncomputed, c.uncomputed);
    to.recorded = add32(to.recorded, c.recorded);
    to.normal = add32(to.normal, c.normal);
    to.abnormal = add32(to.abnormal, c.abnormal);
    to.late_days = add32(to.late_days, c.late_days);
    to.late_minutes = add32(to.late_minutes, c.late_minutes);
    to.early_days = add32(to.early_days, c.early_days);
    to.early_minutes = add32(to.early_minutes, c.early_minutes);
    to.missing = add32(to.missing, c.missing);
    to.absent = add32(to.absent, c.absent);
    to.leave = add32(to.leave, c.leave);
    to.trip = add32(to.trip, c.trip);
    to.field = add32(to.field, c.field);
    to.rest_overtime = add32(to.rest_overtime, c.rest_overtime);
    to.signed_back = add32(to.signed_back, c.signed_back);
    to.work_minutes += c.work_minutes;
    to.overtime_minutes += c.overtime_minutes;
    to.away_count = add32(to.away_count, c.away_count);
    to.away_minutes = add32(to.away_minutes, c.away_minutes);
    to.away_abnormal_count = add32(to.away_abnormal_count, c.away_abnormal_count);
}

void add_to_bucket(DepartmentPeriodBucket& b, const SummaryEmployee& e) {
    ++b.employees;
    if (e.inactive) ++b.inactive_employees;
    if (e.full_attendance) ++b.full_attendance_count;
    add_counters(b.sums, e.counters);
}

double round_half_away(double x) { return std::round(x); }
double hours_of(std::int64_t minutes) { return round_half_away(static_cast<double>(minutes) / 60.0 * 10.0) / 10.0; }
double whole_rate(std::int64_t part, std::int64_t whole) {
    return whole >= 1 ? round_half_away(static_cast<double>(part) / static_cast<double>(whole) * 100.0) : 0.0;
}
Json tenth_rate(std::int64_t part, std::int64_t whole) {
    return round_half_away(static_cast<double>(part) / static_cast<double>(whole) * 1000.0) / 10.0;
}

using EmployeeColumns =
    std::tuple<std::int32_t, std::string, std::int32_t, std::string, std::string, std::string, bool>;
using DayColumns = std::tuple<std::int32_t, std::string, bool, std::string, std::string, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::optional<bool>>;

// The tallies of every employee, one page of employees (in id order) at a time.
Result<void> tally_all(const db::DbPool& pool, std::int32_t org_num, const PeriodFrame& f, const std::string& from,
                       const std::string& effective_end, std::vector<SummaryEmployee>& items) {
    std::vector<std::size_t> by_id(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) by_id[i] = i;
    std::sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) { return items[a].user_id < items[b].user_id; });
    std::vector<DayEntry> entries;
    for (std::size_t page = 0; page < by_id.size(); page += kEmployeesPerPage) {
        const std::size_t end = std::min(by_id.size(), page + kEmployeesPerPage);
        std::vector<std::int32_t> ids;
        ids.reserve(end - page);
        for (std::size_t k = page; k < end; ++k) ids.push_back(items[by_id[k]].user_id);
        TRY(auto rows, (pool.query<std::int32_t, std::string, bool, std::string, std::string, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::optional<bool>>(kSelectDays, org_num, from, f.to, effective_end, ids)));
        std::size_t row = 0;
        for (std::size_t k = page; k < end; ++k) {
            SummaryEmployee& e = items[by_id[k]];
            entries.clear();
            for (; row < rows.size() && std::get<0>(rows[row]) == e.user_id; ++row) {
                auto& [uid, date, has, status, signback, work, overtime, late, early, away, away_minutes,
                       abnormal, rest] = rows[row];
                entries.push_back(DayEntry{std::move(date), has, std::move(status), std::move(signback), work,
                                           overtime, late, early, away, away_minutes, abnormal, rest});
            }
            tally_employee(e, f, entries);
        }
    }
    return {};
}

}  // namespace

bool compare_department_summary_rows(const DepartmentPeriodBucket& a, const DepartmentPeriodBucket& b) {
    const bool sa = a.sums.settled >= 1, sb = b.sums.settled >= 1;
    if (sa != sb) return sa;
    if (a.employees != b.employees) return a.employees > b.employees;
    return a.department < b.department;
}

Result<MonthlySummary> build_monthly_summary(const db::DbPool& pool, std::int32_t org_num,
                                             const DepartmentScope& scope, const MonthlyReportQuery& query,
                                             const Clock& clock) {
    TRY(ReportDates dates, parse_report_dates(query.from, query.to, kMaxSpanDays, clock));
    const LocalDate today = today_local_date(clock);
    const LocalDate effective_end = std::min(today, dates.to);
    TRY(ScopeFilter filter, narrow_report_scope(pool, scope, query.department_id, org_num));
    std::optional<std::vector<std::int32_t>> option_filter;
    if (scope.kind == DepartmentScope::Kind::Departments) option_filter = scope.departments;
    if (scope.kind == DepartmentScope::Kind::SelfOnly) option_filter = std::vector<std::int32_t>{};

    MonthlySummary out;
    out.from = format_ymd(dates.from);
    out.to = format_ymd(dates.to);
    const std::string end_text = format_ymd(effective_end);

    PeriodFrame f;
    f.to = out.to;
    f.elapsed = list_report_days(dates.from, effective_end);
    if (dates.to > today) f.future_from = format_ymd(today + std::chrono::days{1});

    TRY(auto employees, (pool.query<std::int32_t, std::string, std::int32_t, std::string, std::string, std::string,
                                    bool>(kSelectEmployees, org_num, out.from, out.to, filter.only_user_id,
                                          filter.allowed_department_ids)));
    TRY(auto holidays, (pool.query<std::string, std::string>(kSelectHolidays, org_num, out.from, end_text)));
    TRY(auto groups, (pool.query<std::vector<std::int32_t>, std::vector<std::int32_t>, std::vector<std::int32_t>,
                                 bool>(kSelectGroups, org_num)));
    TRY(auto options, (pool.query<std::int32_t, std::string>(kSelectOptions, org_num, option_filter)));

    for (auto& [date, kind] : holidays) f.holidays.emplace(std::move(date), std::move(kind));
    for (auto& [users, departments, workdays, skip] : groups)
        f.groups.push_back(ReportGroup{std::move(users), std::move(departments), std::move(workdays), skip, {}});
    for (auto& [id, name] : options) out.department_options.push_back(DepartmentOption{id, std::move(name)});

    out.items.reserve(employees.size());
    for (auto& [id, username, department_id, name, number, department, inactive] : employees) {
        SummaryEmployee e;
        e.user_id = id;
        e.username = std::move(username);
        e.department_id = department_id;
        e.user_name = std::move(name);
        e.employee_no = std::move(number);
        e.department_name = std::move(department);
        e.inactive = inactive;
        out.items.push_back(std::move(e));
    }
    employees.clear();
    employees.shrink_to_fit();

    TRY_DO(tally_all(pool, org_num, f, out.from, end_text, out.items));

    std::map<std::pair<std::int32_t, std::string>, DepartmentPeriodBucket> buckets;
    for (const SummaryEmployee& e : out.items) {
        auto [it, fresh] = buckets.try_emplace({e.department_id, e.department_name});
        if (fresh) {
            it->second.department_id = e.department_id;
            it->second.department = e.department_name;
        }
        add_to_bucket(it->second, e);
        add_to_bucket(out.overview, e);
    }
    for (auto& [key, bucket] : buckets) out.departments.push_back(std::move(bucket));
    std::stable_sort(out.departments.begin(), out.departments.end(), compare_department_summary_rows);
    out.is_trial = out.overview.sums.uncomputed >= 1;
    return out;
}

Json summary_employee_json(const SummaryEmployee& e) {
    const EmployeePeriodCounters& c = e.counters;
    return Json{{"abnormal_days", c.abnormal},
                {"absent_days", c.absent},
                {"away_abnormal_count", c.away_abnormal_count},
                {"away_count", c.away_count},
                {"away_minutes", c.away_minutes},
                {"department_id", e.department_id},
                {"department_name", e.department_name},
                {"early_days", c.early_days},
                {"early_minutes", c.early_minutes},
                {"employee_no", e.employee_no},
                {"expected_days", c.expected},
                {"field_days", c.field},
                {"is_full_attendance", e.full_attendance},
                {"is_inactive", e.inactive},
                {"late_days", c.late_days},
                {"late_minutes", c.late_minutes},
                {"leave_days", c.leave},
                {"missing_days", c.missing},
                {"normal_days", c.normal},
                {"overtime_hours", hours_of(c.overtime_minutes)},
                {"recorded_days", c.recorded},
                {"rest_overtime_days", c.rest_overtime},
                {"settled_workdays", c.settled},
                {"signback_rate", whole_rate(c.signed_back, c.recorded)},
                {"signed_back_days", c.signed_back},
                {"trip_days", c.trip},
                {"uncomputed_days", c.uncomputed},
                {"user_id", e.user_id},
                {"user_name", e.user_name},
                {"username", e.username},
                {"work_hours", hours_of(c.work_minutes)},
                {"worked_days", c.worked()}};
}

Json monthly_summary_row_json(const DepartmentPeriodBucket& b) {
    const EmployeePeriodCounters& c = b.sums;
    const double work_hours = hours_of(c.work_minutes);
    return Json{{"abnormal_days", c.abnormal},
                {"absent_days", c.absent},
                {"attendance_rate", c.settled == 0 ? Json(nullptr) : tenth_rate(c.normal, c.settled)},
                {"avg_work_hours",
                 b.employees == 0 ? 0.0 : round_half_away(work_hours / b.employees * 10.0) / 10.0},
                {"away_abnormal_count", c.away_abnormal_count},
                {"away_count", c.away_count},
                {"away_minutes", c.away_minutes},
                {"coverage_rate", c.expected == 0 ? Json(100.0) : tenth_rate(c.settled, c.expected)},
                {"department", b.department},
                {"department_id", b.department_id},
                {"early_days", c.early_days},
                {"early_minutes", c.early_minutes},
                {"employees", b.employees},
                {"expected_days", c.expected},
                {"field_days", c.field},
                {"full_attendance_count", b.full_attendance_count},
                {"full_attendance_rate",
                 b.employees == 0 ? Json(0.0) : tenth_rate(b.full_attendance_count, b.employees)},
                {"has_sample", c.settled >= 1},
                {"inactive_employees", b.inactive_employees},
                {"is_complete", c.uncomputed == 0 && c.expected >= 1},
                {"late_days", c.late_days},
                {"late_minutes", c.late_minutes},
                {"leave_days", c.leave},
                {"missing_days", add32(c.missing, c.absent)},
                {"missing_punch_days", c.missing},
                {"normal_days", c.normal},
                {"overtime_hours", hours_of(c.overtime_minutes)},
                {"recorded_days", c.recorded},
                {"rest_overtime_days", c.rest_overtime},
                {"settled_workdays", c.settled},
                {"signback_rate", whole_rate(c.signed_back, c.recorded)},
                {"signed_back_days", c.signed_back},
                {"total_days", c.settled},
                {"trip_days", c.trip},
                {"uncomputed_days", c.uncomputed},
                {"work_hours", work_hours},
                {"worked_days", c.worked()}};
}

Json summary_overview_json(const DepartmentPeriodBucket& t, std::size_t employees) {
    const EmployeePeriodCounters& c = t.sums;
    return Json{{"abnormal_days", c.abnormal},
                {"absent_or_missing_days", add32(c.absent, c.missing)},
                {"employees", employees},
                {"expected_days", c.expected},
                {"full_attendance_count", t.full_attendance_count},
                {"normal_days", c.normal},
                {"recorded_days", c.recorded},
                {"rest_overtime_days", c.rest_overtime},
                {"settled_workdays", c.settled},
                {"signback_rate", whole_rate(c.signed_back, c.recorded)},
                {"total_away_abnormal_count", c.away_abnormal_count},
                {"total_away_count", c.away_count},
                {"total_away_minutes", c.away_minutes},
                {"total_overtime_hours", hours_of(c.overtime_minutes)},
                {"total_work_hours", hours_of(c.work_minutes)},
                {"uncomputed_days", c.uncomputed}};
}

}  // namespace tessaro::ta
