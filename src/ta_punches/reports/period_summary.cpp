/*
 * Counts attendance per employee over a date range and adds the counts up by department and for
 * the whole selection. build_monthly_summary reads the employees, holidays and groups, then
 * tally_all goes through the days in pages: background tasks run read_page while the calling
 * thread feeds each employee's day to tally_day. Only when every page is counted are full
 * attendance decided and the employees added to the buckets. The JSON functions at the end turn
 * the finished counters into rows and rates, and read nothing from the database.
 */
#include "ta_punches/reports/period_summary.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <tuple>

#include "ta_punches/reports/report_calendar.hpp"
#include "ta_punches/reports/report_range.hpp"

namespace tessaro::ta {

namespace {

constexpr std::int64_t kMaxSpanDays = 366;
// Days whose stored results and roster rows are read in one statement: the results are stored day by
// day, so a few days of the whole organisation lie close together, and a summary holds one such page
// of rows at a time whatever the length of its range.
constexpr int kDaysPerPage = 7;
// Pages read ahead of the one being counted, each on a pooled connection of its own.
constexpr std::size_t kPagesAhead = 3;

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

// The last stored result of the range of each inactive employee listed: their workdays count up to it.
constexpr std::string_view kSelectCutoffs = R"sql(
SELECT user_id, max(work_date) FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND user_id = ANY ($2::int4[]) AND work_date >= $3::text AND work_date <= $4::text
GROUP BY user_id
)sql";

// One page of days: every stored result (its status as the code of DayStatus), and every roster row.
constexpr std::string_view kSelectResults = R"sql(
SELECT user_id, work_date,
       CASE status WHEN 'normal' THEN 0 WHEN 'late' THEN 1 WHEN 'early_leave' THEN 2 WHEN 'late_and_early' THEN 3
                   WHEN 'missing_punch' THEN 4 WHEN 'absent' THEN 5 WHEN 'leave' THEN 6 WHEN 'trip' THEN 7
                   WHEN 'field' THEN 8 WHEN 'rest' THEN 9 WHEN 'overtime' THEN 10 ELSE 11 END,
       signback_status = 'confirmed', work_minutes, overtime_minutes, late_minutes, early_leave_minutes, away_count,
       away_minutes, away_abnormal_count
FROM attendance_native.daily_records
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

constexpr std::string_view kSelectRoster = R"sql(
SELECT user_id, work_date, is_rest_day FROM attendance_native.schedules
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text AND ($4::int4 IS NULL OR user_id = $4::int4)
)sql";

// The kind is passed on as stored; whether it means rest or work is decided by
// resolve_rest_day_with.
constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, kind FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

constexpr std::string_view kSelectGroups = R"sql(
SELECT user_ids, department_ids, workdays, skip_holidays FROM attendance_native.attendance_groups
WHERE org_num = $1::int4 AND enabled ORDER BY id
)sql";

// A null second parameter lists every matching department, while an empty array matches none.
constexpr std::string_view kSelectOptions = R"sql(
SELECT id, name FROM vorn_common.think_department
WHERE org_num = $1::int4 AND id > 0 AND status = 1 AND coalesce(default_code, 0) = 0
  AND ($2::int4[] IS NULL OR id = ANY ($2::int4[]))
ORDER BY sort, id
)sql";

// The statuses the day engine stores, in the order of the codes the day read gives them.
enum DayStatus : std::int16_t {
    // The positions are the contract with the CASE in kSelectResults: kNormal is 0, kOvertime is
    // 10 and kOtherStatus is 11, its ELSE. Inserting or reordering a name here without changing
    // the query would silently count days under the wrong status.
    kNormal, kLate, kEarlyLeave, kLateAndEarly, kMissingPunch, kAbsent, kLeave, kTrip, kField, kRest, kOvertime,
    kOtherStatus
};

// read_page fills this by position from the columns of kSelectResults. Most members share one
// type, so a swapped order would still compile and mix up the minutes.
struct DayEntry {
    std::int16_t status = kOtherStatus;
    bool confirmed = false;
    std::int32_t work = 0, overtime = 0, late = 0, early = 0, away_count = 0, away_minutes = 0, away_abnormal = 0;
};

// Adds in 64 bits and saturates: 2147483647 plus 1 stays 2147483647 instead of overflowing.
std::int32_t add32(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

// The part shared by workdays and rest days. Signed-back days are counted only along with a
// recorded day, so the sign-back rate can't pass 100.
void count_record(EmployeePeriodCounters& c, const DayEntry& r) {
    ++c.recorded;
    if (r.confirmed) ++c.signed_back;
    c.work_minutes += r.work;
    c.overtime_minutes += r.overtime;
}

// Keeps expected equal to settled plus uncomputed: every path adds one to expected and one to
// exactly one of the other two. A day without a result is uncomputed and adds nothing else.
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
    switch (r->status) {
        // The calendar says workday but the stored result says rest, so the day isn't settled. Its
        // minutes, away figures and sign-back have already been added above and stay.
        case kRest:
            ++c.uncomputed;
            return;
        case kNormal:
        case kOvertime:
            ++c.normal;
            break;
        case kLate:
        case kEarlyLeave:
        case kLateAndEarly:
            ++c.abnormal;
            // One late_and_early day, 12 minutes late and 5 early, adds one to abnormal, one to
            // late_days with 12 minutes, and one to early_days with 5. The late and early day
            // counts may thus sum to more than abnormal.
            if (r->status != kEarlyLeave) {
                ++c.late_days;
                c.late_minutes = add32(c.late_minutes, r->late);
            }
            if (r->status != kLate) {
                ++c.early_days;
                c.early_minutes = add32(c.early_minutes, r->early);
            }
            break;
        case kMissingPunch:
            ++c.missing;
            break;
        case kAbsent:
            ++c.absent;
            break;
        case kLeave:
            ++c.leave;
            break;
        case kTrip:
            ++c.trip;
            break;
        case kField:
            ++c.field;
            break;
        default:
            // A status the engine does not write settles the day without a kind of its own.
            break;
    }
    ++c.settled;
}

// Filled completely before tally_all starts and then read by several threads at once without a
// lock, so it must not change while pages are being read. effective_end is the earlier of today
// and to, and lies before from when the whole range is still ahead.
struct PeriodFrame {
    LocalDate from, effective_end, to;
    HolidayKindMap holidays;
    std::vector<ReportGroup> groups;
};

// One employee's day: a rest day counts only its stored result; a workday counts as expected (for an
// inactive employee only up to its last stored result); a day after today only its result's leave.
void tally_day(SummaryEmployee& e, const ReportGroup* group, const std::optional<std::string>& cutoff,
               const ReportDay& day, bool elapsed, std::string_view holiday, std::optional<bool> roster_rest,
               const DayEntry* r) {
    EmployeePeriodCounters& c = e.counters;
    // Days ahead add to recorded and to leave, trip or field, but not to expected or settled.
    // Those three counters can therefore exceed what the settled days explain.
    if (!elapsed) {
        if (!r) return;
        ++c.recorded;
        if (r->confirmed) ++c.signed_back;
        if (r->status == kLeave) ++c.leave;
        if (r->status == kTrip) ++c.trip;
        if (r->status == kField) ++c.field;
        return;
    }
    // Rest is decided before the inactive check, so a stored result on a rest day counts for
    // inactive employees as well. Its status isn't tallied: leave stored on a rest day doesn't add
    // to leave.
    if (resolve_rest_day_with(roster_rest, holiday, day.weekday, group)) {
        if (!r) return;
        count_record(c, *r);
        // Counts days, not minutes: one minute of work is enough, and a day meeting all three
        // conditions still adds one.
        if (r->work >= 1 || r->overtime >= 1 || r->status == kOvertime) ++c.rest_overtime;
        return;
    }
    // With a last result on the 10th, workdays from the 11th on are not expected of an inactive
    // employee, so they don't show as uncomputed. The comparison is on date text. Without a cutoff
    // no workday is expected.
    if (e.inactive && (!cutoff || day.date > *cutoff)) return;
    count_workday(c, r);
}

// A counter added to EmployeePeriodCounters needs a line here as well, or departments and the
// overview would keep showing its initial value.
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

// Relies on full_attendance, so it may run only after tally_all has returned.
void add_to_bucket(DepartmentPeriodBucket& b, const SummaryEmployee& e) {
    ++b.employees;
    if (e.inactive) ++b.inactive_employees;
    if (e.full_attendance) ++b.full_attendance_count;
    add_counters(b.sums, e.counters);
}

double round_half_away(double x) { return std::round(x); }
// Rounds to one decimal, halves away from zero: 485 minutes are 8.083 hours, then 80.83, rounded
// to 81, giving 8.1.
double hours_of(std::int64_t minutes) { return round_half_away(static_cast<double>(minutes) / 60.0 * 10.0) / 10.0; }
// A percentage without decimals, 2 of 3 being 67, and 0 when there is nothing to divide by.
double whole_rate(std::int64_t part, std::int64_t whole) {
    return whole >= 1 ? round_half_away(static_cast<double>(part) / static_cast<double>(whole) * 100.0) : 0.0;
}
// A percentage with one decimal: 2 of 3 gives 666.7, rounded to 667, then 66.7. It has no guard of
// its own, so callers must handle a whole of zero first.
Json tenth_rate(std::int64_t part, std::int64_t whole) {
    return round_half_away(static_cast<double>(part) / static_cast<double>(whole) * 1000.0) / 10.0;
}

// One page of days as the counting needs it, built where the page was read: the page's results and,
// per day and listed employee, the result's place (-1: none) and the roster's mark (-1: no row, 0: a
// workday, 1: a rest day). The rows of employees the summary does not list are dropped there.
struct PageSlots {
    // The two tables are flat, one run of n employees per day: with 200 employees, employee 5 on
    // day 2 is at 2 * 200 + 5 = 405. They hold a position in entries rather than a pointer, so
    // entries may grow while they are filled.
    std::vector<DayEntry> entries;
    std::vector<std::int32_t> result_at;
    std::vector<std::int8_t> roster_at;
};

// Runs on a background thread and touches shared data only to read it: index must be complete
// before the first call and stay unchanged. n comes from index.size(), and tally_all computes the
// same offsets from items.size(), so the two must agree, which holds as long as user ids are
// unique in items. The range must contain at least one day because of front() and back().
Result<PageSlots> read_page(const db::DbPool& pool, std::int32_t org_num, std::optional<std::int32_t> only_user_id,
                            const PeriodFrame& f, LocalDate first, LocalDate last,
                            const std::unordered_map<std::int32_t, std::size_t>& index) {
    const std::size_t n = index.size();
    const auto days = list_report_days(first, last);
    std::unordered_map<std::string, std::size_t> day_of;
    for (std::size_t d = 0; d < days.size(); ++d) day_of.emplace(days[d].date, d);
    PageSlots page;
    page.result_at.assign(days.size() * n, -1);
    page.roster_at.assign(days.size() * n, -1);
    {
        // The enclosing block releases these rows before the roster is read.
        TRY(auto rows, (pool.query<std::int32_t, std::string, std::int16_t, bool, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>(
                           kSelectResults, org_num, days.front().date, days.back().date, only_user_id)));
        page.entries.reserve(rows.size());
        for (const auto& [user, date, status, confirmed, work, overtime, late, early, away, away_minutes, abnormal] :
             rows) {
            auto e = index.find(user);
            auto d = day_of.find(date);
            if (e == index.end() || d == day_of.end()) continue;
            // Taken before the push_back, so it is the index the new entry is about to get. If a
            // user had two rows for a date, the later one would take the slot.
            page.result_at[d->second * n + e->second] = static_cast<std::int32_t>(page.entries.size());
            page.entries.push_back(
                DayEntry{status, confirmed, work, overtime, late, early, away, away_minutes, abnormal});
        }
    }
    // Roster marks matter only for elapsed days, since tally_day returns earlier for the rest. The
    // read stops at effective_end, and a page wholly after it skips the query and keeps its marks
    // at -1.
    if (first <= f.effective_end) {
        TRY(auto roster, (pool.query<std::int32_t, std::string, bool>(kSelectRoster, org_num, days.front().date,
                                                                      format_ymd(std::min(last, f.effective_end)),
                                                                      only_user_id)));
        for (const auto& [user, date, rest] : roster) {
            auto e = index.find(user);
            auto d = day_of.find(date);
            if (e == index.end() || d == day_of.end()) continue;
            page.roster_at[d->second * n + e->second] = rest ? 1 : 0;
        }
    }
    return page;
}

// The tallies of every employee, one page of days at a time, in date order.
Result<void> tally_all(const db::DbPool& pool, std::int32_t org_num, const PeriodFrame& f,
                       std::optional<std::int32_t> only_user_id, std::vector<SummaryEmployee>& items) {
    std::unordered_map<std::int32_t, std::size_t> index;
    index.reserve(items.size());
    std::vector<const ReportGroup*> groups(items.size());
    std::vector<std::int32_t> inactive;
    for (std::size_t i = 0; i < items.size(); ++i) {
        index.emplace(items[i].user_id, i);
        groups[i] = select_report_group(f.groups, items[i].user_id, items[i].department_id);
        if (items[i].inactive) inactive.push_back(items[i].user_id);
    }
    std::vector<std::optional<std::string>> cutoffs(items.size());
    if (!inactive.empty()) {
        TRY(auto rows, (pool.query<std::int32_t, std::string>(kSelectCutoffs, org_num, inactive, format_ymd(f.from),
                                                             format_ymd(f.to))));
        // at() finds every user here, because the query is limited to the inactive ids collected
        // from the same items.
        for (auto& [user, date] : rows) cutoffs[index.at(user)] = std::move(date);
    }

    const std::size_t n = items.size();
    std::vector<LocalDate> firsts;
    // Start days are a page apart and last_of cuts the final page at f.to: 366 days give 53 pages,
    // the last holding 2 days.
    for (LocalDate first = f.from; first <= f.to; first += std::chrono::days{kDaysPerPage}) firsts.push_back(first);
    auto last_of = [&](LocalDate first) { return std::min(f.to, first + std::chrono::days{kDaysPerPage - 1}); };
    // The next pages are read on connections of their own while one is counted: the database's time,
    // not the counting, is what a long range costs.
    auto fetch = [&](LocalDate first) {
        // launch::async forces a separate thread; a deferred task would start reading only at
        // get(). The task refers to index and f, so it must finish before tally_all returns, while
        // first and last are copied because they differ per page.
        return std::async(std::launch::async, [&pool, org_num, only_user_id, &f, &index, first, last = last_of(first)] {
            return read_page(pool, org_num, only_user_id, f, first, last, index);
        });
    };
    // Declared after index on purpose of lifetime: it is destroyed first, and the destructor of a
    // future from std::async waits for its task.
    std::deque<std::future<Result<PageSlots>>> ahead;
    std::size_t requested = 0;
    // Reads finish in any order but are taken in request order, so the front future is always page
    // p. The queue is filled to three, including the page waited for: pages 0, 1 and 2 start, page
    // 0 is counted while 1 and 2 run, and page 3 is requested on the next round.
    for (std::size_t p = 0; p < firsts.size(); ++p) {
        while (requested < firsts.size() && ahead.size() < kPagesAhead) ahead.push_back(fetch(firsts[requested++]));
        Result<PageSlots> page = ahead.front().get();
        ahead.pop_front();
        if (!page) {
            // The remaining tasks still use index and f, so they are waited for before the error
            // leaves the function. Their own results, errors included, are dropped.
            for (auto& pending : ahead) pending.wait();
            return std::unexpected(std::move(page).error());
        }
        const LocalDate first = firsts[p];
        const auto days = list_report_days(first, last_of(first));
        const auto& result_at = page->result_at;
        const auto& roster_at = page->roster_at;
        const auto& entries = page->entries;

        for (std::size_t d = 0; d < days.size(); ++d) {
            const ReportDay& day = days[d];
            // Today counts as elapsed, so a workday with no result yet is already expected and
            // uncomputed.
            const bool elapsed = first + std::chrono::days{static_cast<int>(d)} <= f.effective_end;
            std::string_view holiday;
            if (auto h = f.holidays.find(day.date); h != f.holidays.end()) holiday = h->second;
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t at = result_at[d * n + i];
                const std::int8_t rest = roster_at[d * n + i];
                // A mark of -1 becomes nullopt, meaning no roster row, which is not the same as a
                // row that says workday. The entry pointer is into this page and is valid only for
                // this round of the loop.
                tally_day(items[i], groups[i], cutoffs[i], day, elapsed, holiday,
                          rest < 0 ? std::nullopt : std::optional<bool>(rest == 1), at < 0 ? nullptr : &entries[at]);
            }
        }
    }
    for (SummaryEmployee& e : items) {
        const EmployeePeriodCounters& c = e.counters;
        // Needs the totals of the whole range, so it can't be decided per page. normal == expected
        // already rules out trips, leave and absences on elapsed workdays; leave == 0 also catches
        // leave stored for days ahead. Five normal days of five expected, plus one day of leave
        // next week, is not full attendance.
        e.full_attendance = c.expected >= 1 && !e.inactive && c.uncomputed == 0 && c.normal == c.expected &&
                            c.abnormal == 0 && c.missing == 0 && c.absent == 0 && c.leave == 0;
    }
    return {};
}

}  // namespace

// Departments with at least one settled day come first, then the larger ones, then by name. A
// department of 50 with nothing settled is listed after one of 2 with a single settled day.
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
    // If the range starts after today this lies before its first day: no day is elapsed, so
    // nothing is expected and only stored results for days ahead are counted.
    const LocalDate effective_end = std::min(today, dates.to);
    TRY(ScopeFilter filter, narrow_report_scope(pool, scope, query.department_id, org_num));
    // Built from the caller's scope alone, not from the department picked in the query, so
    // choosing one department doesn't shorten the list of options. A self-only scope gets an empty
    // array and thus no options.
    std::optional<std::vector<std::int32_t>> option_filter;
    if (scope.kind == DepartmentScope::Kind::Departments) option_filter = scope.departments;
    if (scope.kind == DepartmentScope::Kind::SelfOnly) option_filter = std::vector<std::int32_t>{};

    MonthlySummary out;
    out.from = format_ymd(dates.from);
    out.to = format_ymd(dates.to);
    const std::string end_text = format_ymd(effective_end);

    PeriodFrame f;
    f.from = dates.from;
    f.effective_end = effective_end;
    f.to = dates.to;

    TRY(auto employees, (pool.query<std::int32_t, std::string, std::int32_t, std::string, std::string, std::string,
                                    bool>(kSelectEmployees, org_num, out.from, out.to, filter.only_user_id,
                                          filter.allowed_department_ids)));
    // Read only up to effective_end, as holidays after it have no effect on the tally.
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
    // The strings have been moved into out.items; this gives back the row storage before the pages
    // are loaded.
    employees.clear();
    employees.shrink_to_fit();

    TRY_DO(tally_all(pool, org_num, f, filter.only_user_id, out.items));

    // The id is part of the key, so two departments sharing a name, or the placeholder name, stay
    // separate.
    std::map<std::pair<std::int32_t, std::string>, DepartmentPeriodBucket> buckets;
    for (const SummaryEmployee& e : out.items) {
        auto [it, fresh] = buckets.try_emplace({e.department_id, e.department_name});
        if (fresh) {
            it->second.department_id = e.department_id;
            it->second.department = e.department_name;
        }
        add_to_bucket(it->second, e);
        // Each employee goes into one department bucket and into the overview, so the overview
        // equals the sum of the departments unless a counter saturates.
        add_to_bucket(out.overview, e);
    }
    for (auto& [key, bucket] : buckets) out.departments.push_back(std::move(bucket));
    // Stable, so rows the comparison finds equal keep the map's order, by department id.
    std::stable_sort(out.departments.begin(), out.departments.end(), compare_department_summary_rows);
    // A single uncomputed workday of one employee marks the whole summary as a trial.
    out.is_trial = out.overview.sums.uncomputed >= 1;
    return out;
}

namespace {

// The keys an employee's row and a department's row both write for their counters, the same way.
Json period_counter_keys(const EmployeePeriodCounters& c) {
    // The missing counter is left out because the two kinds of row give missing_days different
    // meanings; each caller adds its own. The sign-back rate is over recorded days, including rest
    // days and days ahead.
    return Json{{"abnormal_days", c.abnormal},
                {"absent_days", c.absent},
                {"away_abnormal_count", c.away_abnormal_count},
                {"away_count", c.away_count},
                {"away_minutes", c.away_minutes},
                {"early_days", c.early_days},
                {"early_minutes", c.early_minutes},
                {"expected_days", c.expected},
                {"field_days", c.field},
                {"late_days", c.late_days},
                {"late_minutes", c.late_minutes},
                {"leave_days", c.leave},
                {"normal_days", c.normal},
                {"overtime_hours", hours_of(c.overtime_minutes)},
                {"recorded_days", c.recorded},
                {"rest_overtime_days", c.rest_overtime},
                {"settled_workdays", c.settled},
                {"signback_rate", whole_rate(c.signed_back, c.recorded)},
                {"signed_back_days", c.signed_back},
                {"trip_days", c.trip},
                {"uncomputed_days", c.uncomputed},
                {"work_hours", hours_of(c.work_minutes)},
                {"worked_days", c.worked()}};
}

}  // namespace

Json summary_employee_json(const SummaryEmployee& e) {
    Json out = period_counter_keys(e.counters);
    // Here missing_days holds missed punches alone, with absences under absent_days.
    out.update(Json{{"department_id", e.department_id},
                    {"department_name", e.department_name},
                    {"employee_no", e.employee_no},
                    {"is_full_attendance", e.full_attendance},
                    {"is_inactive", e.inactive},
                    {"missing_days", e.counters.missing},
                    {"user_id", e.user_id},
                    {"user_name", e.user_name},
                    {"username", e.username}});
    return out;
}

Json monthly_summary_row_json(const DepartmentPeriodBucket& b) {
    const EmployeePeriodCounters& c = b.sums;
    Json out = period_counter_keys(c);
    const double work_hours = hours_of(c.work_minutes);
    // With 20 days expected, 18 settled and 15 normal, coverage is 90.0 and attendance 83.3. With
    // nothing settled the attendance rate is null rather than 0; with nothing expected coverage is
    // 100.0, yet is_complete stays false. missing_days joins missed punches and absences: 2 and 3
    // give 5. The average divides the already rounded hours by all employees, inactive ones
    // included. total_days is the sum of settled workdays over employees, not calendar days.
    out.update(Json{
        {"attendance_rate", c.settled == 0 ? Json(nullptr) : tenth_rate(c.normal, c.settled)},
        {"avg_work_hours", b.employees == 0 ? 0.0 : round_half_away(work_hours / b.employees * 10.0) / 10.0},
        {"coverage_rate", c.expected == 0 ? Json(100.0) : tenth_rate(c.settled, c.expected)},
        {"department", b.department},
        {"department_id", b.department_id},
        {"employees", b.employees},
        {"full_attendance_count", b.full_attendance_count},
        {"full_attendance_rate", b.employees == 0 ? Json(0.0) : tenth_rate(b.full_attendance_count, b.employees)},
        {"has_sample", c.settled >= 1},
        {"inactive_employees", b.inactive_employees},
        {"is_complete", c.uncomputed == 0 && c.expected >= 1},
        {"missing_days", add32(c.missing, c.absent)},
        {"missing_punch_days", c.missing},
        {"total_days", c.settled}});
    return out;
}

// The employee count shown is the argument, not the bucket's own t.employees, so the caller
// decides which number appears. Missed punches and absences are joined here as in a department's
// row, but under another key.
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
