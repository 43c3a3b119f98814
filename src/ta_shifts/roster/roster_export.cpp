/*
 * Turns one page of the roster grid into a CSV download. export_schedules resolves the user, the
 * filters and the department scope, lets list_schedules build the grid, and passes it to
 * roster_csv, which indexes the cells by employee and day and then writes the lines in the grid's
 * own order of employees and dates.
 */
#include "ta_shifts/roster/roster_export.hpp"

#include <map>
#include <utility>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Equals the largest page size that list_schedules accepts; a higher number here alone would be
// clamped back to 500.
constexpr std::int64_t kExportEmployees = 500;

}  // namespace

std::string roster_cell_text(const RosterCell& cell) {
    if (cell.is_rest_day) return "休";
    // A cell that overrides only the flexible minutes also gets the parentheses, then with the
    // shift's own start and end.
    if (cell.has_custom_time())
        return cell.shift_name + "(" + cell.effective_start_label() + "-" + cell.effective_end_label() + ")";
    return cell.shift_name;
}

std::string roster_csv(const ScheduleGrid& grid) {
    // A later cell of the same employee and day replaces an earlier one.
    std::map<std::pair<std::int32_t, std::string_view>, std::string> cells;
    for (const RosterCell& c : grid.schedules) cells[{c.user_id, c.work_date}] = roster_cell_text(c);

    std::string out(kByteOrderMark);
    out += "工号,姓名,账号,部门";
    for (const std::string& day : grid.dates) out += "," + day;
    out += '\n';
    for (const RosterEmployee& e : grid.employees) {
        out += text::csv_field(e.employee_no) + "," + text::csv_field(e.name) + "," + text::csv_field(e.username) +
               "," + text::csv_field(e.department_name);
        for (const std::string& day : grid.dates) {
            out += ',';
            // The comma is written even when the employee has no cell that day, so later days stay
            // under their headings.
            if (auto c = cells.find({e.id, day}); c != cells.end()) out += text::csv_field(c->second);
        }
        out += '\n';
    }
    return out;
}

std::string roster_csv_file_name(const ScheduleGrid& grid) {
    return "attendance-roster-" + grid.from + "-to-" + grid.to + ".csv";
}

Result<http::Response> export_schedules(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(RosterQuery query, http::read_query<RosterQuery>(req));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    // Overrides whatever paging the request asked for, and so must come after the query is read.
    query.page = 1;
    query.page_size = kExportEmployees;
    TRY(ScheduleGrid grid, list_schedules(pool, query, scope, who.org_num, clock));

    http::Response r;
    r.headers.set("content-type", "text/csv; charset=utf-8");
    // The name uses the dates that list_schedules resolved and formatted, not the request's text.
    r.headers.set("content-disposition", "attachment; filename=\"" + roster_csv_file_name(grid) + "\"");
    r.body = roster_csv(grid);
    return r;
}

}  // namespace tessaro::ta
