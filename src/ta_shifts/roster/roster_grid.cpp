/*
 * Assembles everything the roster screen shows for one window of dates: a page of employees with
 * their cells, and around it the shifts, groups, holidays, department tree, totals and latest
 * batch. list_schedules first resolves the dates and filters, then runs the reads that do not
 * depend on the page side by side, then reads the page and the cells of just its employees. The
 * head counts come last, because the group estimates need both the department totals and the
 * organisation total. The request's filters narrow the page, while the tree and the totals follow
 * the actor's scope.
 */
#include "ta_shifts/roster/roster_grid.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_shifts/roster/group_members.hpp"
#include "ta_shifts/roster/roster_staff_filter.hpp"
#include "ta_shifts/roster/side_by_side.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// Used when the request names no page size; the two limits below apply only to a size that it does
// name.
constexpr std::int64_t kDefaultPageSize = 100;
constexpr std::int64_t kMinPageSize = 10;
constexpr std::int64_t kMaxPageSize = 500;

// The group's default shift is named by its id alone, as the roster cells name theirs.
constexpr std::string_view kSelectGroups = R"sql(
SELECT g.id, g.name, g.group_type, g.default_shift_id, coalesce(s.name, ''), g.department_ids, g.user_ids
FROM attendance_native.attendance_groups g
LEFT JOIN attendance_native.shifts s ON s.id = g.default_shift_id
WHERE g.org_num = $1::int4 AND g.enabled
ORDER BY g.id
)sql";

constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, name, kind, region FROM attendance_native.holidays
WHERE org_num = $1::int4 AND work_date >= $2::text AND work_date <= $3::text
)sql";

// The newest batch of the last 24 hours that has not been undone. The time is formatted in a fixed
// zone, so the database session's time zone does not change it.
constexpr std::string_view kSelectRecentBatch = R"sql(
SELECT id, summary, from_date, to_date, affected_cells,
       to_char(created_at AT TIME ZONE 'Asia/Shanghai', 'MM-DD HH24:MI')
FROM attendance_native.schedule_batch_snapshots
WHERE org_num = $1::int4 AND undone_at IS NULL AND created_at >= now() - interval '24 hours'
ORDER BY id DESC
LIMIT 1
)sql";

// The window count is taken before LIMIT, so each row carries the number of all matching employees
// and no second query is needed. The shared filter text uses $1 to $9, which is why the paging
// starts at $10. Ordering by id within a department keeps the pages from overlapping.
constexpr std::string_view kSelectPage =
    "SELECT " TESSARO_ROSTER_STAFF_COLUMNS ", COUNT(*) OVER ()::int8" TESSARO_ROSTER_STAFF_FROM_WHERE
    "ORDER BY a.department_id, a.id LIMIT $10::int8 OFFSET $11::int8";

// A cell's shift is joined by its id alone: a disabled shift still lends its name and window.
constexpr std::string_view kSelectCells = R"sql(
SELECT c.user_id, c.work_date, c.shift_id, coalesce(s.code, ''), coalesce(s.name, ''), coalesce(s.color_token, 'info'),
       c.is_rest_day, c.source, c.note, c.custom_start_minute, c.custom_end_minute, c.custom_flexible_minutes,
       c.custom_crosses_midnight,
       coalesce(c.custom_start_minute, s.start_minute, 540), coalesce(c.custom_end_minute, s.end_minute, 1080),
       coalesce(c.custom_flexible_minutes, s.flexible_minutes, 0),
       coalesce(c.custom_crosses_midnight, s.crosses_midnight, false)
FROM attendance_native.schedules c
LEFT JOIN attendance_native.shifts s ON s.id = c.shift_id
WHERE c.org_num = $1::int4 AND c.user_id = ANY ($2::int4[]) AND c.work_date >= $3::text AND c.work_date <= $4::text
)sql";

using OptInt = std::optional<std::int32_t>;
using Ints = std::vector<std::int32_t>;

// Trims and lowercases, so " Scheduled " works. "all", a missing value and an unknown word all
// give no value, which means no filter on the state, not an error.
std::optional<std::string> state_filter(const std::optional<std::string>& state) {
    std::string word = text::to_lower_ascii(text::trim(state.value_or("all")));
    if (word == "scheduled" || word == "unscheduled") return word;
    return std::nullopt;
}

// The user filter of the grid: `user_ids`, narrowed to the members of `group_id` when it names one.
Result<std::optional<Ints>> employee_filter(const db::DbPool& pool, const RosterQuery& query, std::int32_t org_num) {
    // No value and an empty list are different results here: the first means that nobody is
    // filtered out, the second is a filter that names no employee.
    Ints users = parse_roster_id_list(query.user_ids);
    if (!query.group_id || *query.group_id <= 0) {
        if (users.empty()) return std::optional<Ints>{};
        return std::optional<Ints>(std::move(users));
    }
    TRY(std::optional<Ints> members, resolve_group_members(pool, org_num, {*query.group_id}));
    // Members without a value mean that the group sets no limit, so user_ids decide alone, or
    // nothing does if they are empty too. With no user_ids the group's members are the filter.
    if (users.empty() || !members) return users.empty() ? members : std::optional<Ints>(std::move(users));
    std::unordered_set<std::int32_t> in_group(members->begin(), members->end());
    Ints both;
    // Both filters have to hold: users 4, 7, 9 and members 7, 9, 12 give 7, 9, in the order of
    // user_ids. Nobody in common leaves an empty list, which must not turn into "no filter".
    for (std::int32_t u : users)
        if (in_group.contains(u)) both.push_back(u);
    return std::optional<Ints>(std::move(both));
}

Result<std::vector<RosterGroup>> read_groups(const db::DbPool& pool, std::int32_t org_num) {
    // The types follow the columns of kSelectGroups by position. The member count starts at 0, as
    // it depends on totals that list_schedules has only later.
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::string, Ints,
                               Ints>(kSelectGroups, org_num)));
    std::vector<RosterGroup> groups;
    groups.reserve(rows.size());
    for (auto& [id, name, type, shift_id, shift_name, departments, users] : rows)
        groups.push_back(RosterGroup{id, std::move(name), std::move(type), shift_id, std::move(shift_name),
                                     std::move(departments), std::move(users), 0});
    return groups;
}

Result<std::vector<RosterHoliday>> read_holidays(const db::DbPool& pool, std::int32_t org_num,
                                                 const std::string& from, const std::string& to) {
    TRY(auto rows, (pool.query<std::string, std::string, std::string, std::string>(kSelectHolidays, org_num, from, to)));
    std::vector<RosterHoliday> holidays;
    holidays.reserve(rows.size());
    for (auto& [date, name, kind, region] : rows)
        holidays.push_back(RosterHoliday{std::move(date), std::move(name), std::move(kind), std::move(region)});
    return holidays;
}

Result<std::optional<RecentBatch>> read_recent_batch(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto row, (pool.query_opt<std::int64_t, std::string, std::string, std::string, std::int32_t, std::string>(
                      kSelectRecentBatch, org_num)));
    // Having no recent batch is a normal answer, kept apart from a failed query.
    if (!row) return std::optional<RecentBatch>{};
    auto& [id, summary, from, to, cells, created] = *row;
    return std::optional<RecentBatch>(
        RecentBatch{id, std::move(summary), std::move(from), std::move(to), cells, std::move(created)});
}

// Each cell comes with its raw custom values and with the effective ones, which the SQL takes from
// the cell first, then from its shift, then from a default. A cell with custom start 600 on a
// shift from 540 to 1080 gets 600 to 1080; a cell with neither gets 540 to 1080. The rows have no
// set order, so users of the list must look up employee and date.
Result<std::vector<RosterCell>> read_cells(const db::DbPool& pool, std::int32_t org_num, const Ints& users,
                                           const std::string& from, const std::string& to) {
    std::vector<RosterCell> cells;
    if (users.empty()) return cells;
    TRY(auto rows, (pool.query<std::int32_t, std::string, std::optional<std::int64_t>, std::string, std::string,
                               std::string, bool, std::string, std::string, OptInt, OptInt, OptInt,
                               std::optional<bool>, std::int32_t, std::int32_t, std::int32_t, bool>(
                       kSelectCells, org_num, users, from, to)));
    cells.reserve(rows.size());
    for (auto& [user, date, shift_id, code, name, color, rest, source, note, cs, ce, cf, cc, es, ee, ef, ec] : rows)
        cells.push_back(RosterCell{user, std::move(date), shift_id, std::move(code), std::move(name),
                                   std::move(color), rest, std::move(source), std::move(note), cs, ce, cf, cc, es, ee,
                                   ef, ec});
    return cells;
}

// The estimate of a group's members: the whole organisation for a group of everybody, else its
// departments' totals and its listed users, at most the organisation's total.
std::int64_t member_estimate(const RosterGroup& g, const std::unordered_map<std::int32_t, std::int64_t>& totals,
                             std::int64_t org_total) {
    // A group that lists neither departments nor users covers everybody.
    if (g.department_ids.empty() && g.user_ids.empty()) return org_total;
    // Somebody listed by name who also works in a listed department is counted twice, hence an
    // estimate. With 3 users and departments of 30 and 12 the sum is 45, cut to 40 in an
    // organisation of 40.
    std::int64_t sum = static_cast<std::int64_t>(g.user_ids.size());
    // A department missing from the totals, such as one outside the actor's scope, adds nothing.
    for (std::int32_t d : g.department_ids)
        if (auto t = totals.find(d); t != totals.end()) sum += t->second;
    return std::min(org_total, sum);
}

}  // namespace

bool RosterCell::has_custom_time() const {
    // Tests whether the values are present, not whether they are non-zero: a custom start at
    // minute 0, midnight, counts. The crosses-midnight flag alone does not make a custom time.
    return custom_start_minute || custom_end_minute || custom_flexible_minutes;
}

std::string RosterCell::effective_start_label() const { return format_minute_of_day(effective_start_minute); }

std::string RosterCell::effective_end_label() const {
    // The prefix marks an end that falls on the day after the cell's date.
    return (effective_crosses_midnight ? "+1 " : "") + format_minute_of_day(effective_end_minute);
}

Result<ScheduleGrid> list_schedules(const db::DbPool& pool, const RosterQuery& query, const DepartmentScope& scope,
                                    std::int32_t org_num, const Clock& clock) {
    ScheduleGrid grid;
    RosterDates window = resolve_roster_dates(query.from, query.to, clock);
    // From here on the resolved dates are used, never the raw query, so that the cells, counts,
    // holidays and state filter all see the same window.
    grid.from = format_ymd(window.from);
    grid.to = format_ymd(window.to);
    grid.dates = std::move(window.dates);

    RosterStaffFilter filter;
    filter.pattern = roster_text_pattern(query.query);
    Ints departments = parse_roster_id_list(query.department_ids);
    // The single department_id joins the list unless it is already there; 0 and negative ids count
    // as not given.
    if (query.department_id && *query.department_id > 0 &&
        std::find(departments.begin(), departments.end(), *query.department_id) == departments.end())
        departments.push_back(*query.department_id);
    TRY(filter.scope, expand_department_filter(pool, scope, departments, org_num));
    TRY(filter.members, employee_filter(pool, query, org_num));
    filter.state = state_filter(query.schedule_state);
    filter.first_date = grid.from;
    filter.last_date = grid.to;
    if (query.shift_id && *query.shift_id > 0) filter.shift_id = *query.shift_id;

    grid.page = query.page && *query.page > 1 ? *query.page : 1;
    // A size of 5 becomes 10 and one of 1000 becomes 500.
    grid.page_size = query.page_size ? std::clamp(*query.page_size, kMinPageSize, kMaxPageSize) : kDefaultPageSize;

    TRY(grid.shifts, list_shifts(pool, org_num));

    // Five independent reads side by side.
    auto department_rows = side_by_side([&] { return read_roster_departments(pool, org_num); });
    // These reads hold pool and grid by reference, and the holiday read uses grid.from and
    // grid.to, so neither may change until the results are collected.
    auto groups = side_by_side([&] { return read_groups(pool, org_num); });
    auto holidays = side_by_side([&] { return read_holidays(pool, org_num, grid.from, grid.to); });
    auto batch = side_by_side([&] { return read_recent_batch(pool, org_num); });
    // The fifth read runs on the calling thread while the others are under way. Apart from the
    // window it takes only the single-user limit, not the chosen departments, group, text or
    // shift.
    auto counts = read_department_counts(pool, org_num, filter.scope.only_user_id,
                                         std::pair<std::string, std::string>(grid.from, grid.to));
    // All four results are collected before the first error check, so no return leaves a read
    // running on references to this function's locals. If several reads fail, the order of the
    // checks decides which error is reported.
    auto department_list = department_rows.get();
    auto group_list = groups.get();
    auto holiday_list = holidays.get();
    auto recent = batch.get();
    if (!department_list) return std::unexpected(std::move(department_list).error());
    if (!group_list) return std::unexpected(std::move(group_list).error());
    if (!holiday_list) return std::unexpected(std::move(holiday_list).error());
    if (!recent) return std::unexpected(std::move(recent).error());
    if (!counts) return std::unexpected(std::move(counts).error());

    // The arguments fill $1 to $11 by position, so a new condition in the shared filter text has
    // to be matched here.
    TRY(auto page, (pool.query<std::int32_t, std::string, std::string, std::string, std::int32_t, std::string,
                               std::int64_t>(kSelectPage, org_num, filter.scope.only_user_id,
                                             filter.scope.allowed_department_ids, filter.members, filter.pattern,
                                             filter.state, filter.first_date, filter.last_date, filter.shift_id,
                                             grid.page_size, page_offset(grid.page, grid.page_size))));
    grid.total_employees = page.empty() ? 0 : std::get<6>(page.front());
    // Rounds up: 101 employees at 100 a page give (101 + 99) / 100 = 2 pages. An empty result
    // still reports one page.
    grid.total_pages = grid.total_employees == 0 ? 1 : (grid.total_employees + grid.page_size - 1) / grid.page_size;
    Ints page_ids;
    grid.employees.reserve(page.size());
    for (auto& [id, username, name, number, department, department_name, total] : page) {
        page_ids.push_back(id);
        grid.employees.push_back(RosterEmployee{id, std::move(username), std::move(name), std::move(number),
                                                department, std::move(department_name)});
    }
    // Needs the ids collected above; reading only the page's employees bounds the number of cells
    // by page size times dates.
    TRY(grid.schedules, read_cells(pool, org_num, page_ids, grid.from, grid.to));

    // Under a department scope only the listed departments count, so employees without one never do.
    std::unordered_set<std::int32_t> admitted(scope.departments.begin(), scope.departments.end());
    for (const DepartmentCount& c : *counts) {
        if (scope.kind == DepartmentScope::Kind::Departments && !admitted.contains(c.department_id)) continue;
        grid.org_total_employees += c.employees;
        grid.org_unscheduled_employees += c.without_cells;
    }
    // Takes the actor's own scope, not filter.scope, so choosing a department in the request does
    // not shrink the tree it was chosen from.
    grid.departments = roster_department_entries(*department_list, scope, *counts);
    std::unordered_map<std::int32_t, std::int64_t> totals;
    for (const RosterDepartment& d : grid.departments) totals[d.id] = d.total_count;

    grid.groups = std::move(*group_list);
    // Has to follow the loops above: the estimate is capped by the organisation total and built
    // from the department totals, and would come out as 0 if run before them.
    for (RosterGroup& g : grid.groups) g.member_count = member_estimate(g, totals, grid.org_total_employees);
    grid.holidays = std::move(*holiday_list);
    grid.recent_batch = std::move(*recent);
    return grid;
}

}  // namespace tessaro::ta
