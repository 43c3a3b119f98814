/*
 * Turns a finished ScheduleGrid into the JSON of the roster page, either as a Json document or
 * directly as text. Both forms share the helpers for departments, groups, holidays and the recent
 * batch, and the text form inserts their dumped output as raw values. Employees and cells have two
 * writers each, a Json builder and a streaming one, because their lists grow with the page. A key
 * added, renamed or dropped in one writer of such a pair must change in the other too, or the two
 * forms stop matching.
 */
#include "ta_shifts/roster/roster_grid_json.hpp"

#include "core/http/json_text.hpp"

namespace tessaro::ta {

namespace {

// An unset value becomes an explicit null, so the key is still present in the object. Both
// branches are wrapped in Json because the conditional needs one common type.
template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json employee_json(const RosterEmployee& e) {
    return Json{{"id", e.id},
                {"username", e.username},
                {"name", e.name},
                {"employee_no", e.employee_no},
                {"department_id", e.department_id},
                {"department_name", e.department_name}};
}

// Both forms of the grid use this builder, so a new group key needs adding only here. A group
// without a default shift has a null default_shift_id, while default_shift_name is a plain string.
Json group_json(const RosterGroup& g) {
    return Json{{"id", g.id},
                {"name", g.name},
                {"group_type", g.group_type},
                {"default_shift_id", optional_json(g.default_shift_id)},
                {"default_shift_name", g.default_shift_name},
                {"department_ids", g.department_ids},
                {"user_ids", g.user_ids},
                {"member_count", g.member_count}};
}

Json holiday_json(const RosterHoliday& h) {
    return Json{{"work_date", h.work_date}, {"name", h.name}, {"kind", h.kind}, {"region", h.region}};
}

// Without a batch the value is null rather than an empty object, and the recent_batch key stays in
// the answer.
Json batch_json(const std::optional<RecentBatch>& b) {
    if (!b) return nullptr;
    return Json{{"id", b->id},
                {"summary", b->summary},
                {"from_date", b->from_date},
                {"to_date", b->to_date},
                {"affected_cells", b->affected_cells},
                {"created_local", b->created_local}};
}

template <class T, class F>
Json list_json(const std::vector<T>& items, F one) {
    // Starting from an array matters for an empty list: a default Json is null, whereas this gives
    // [].
    Json list = Json::array();
    for (const T& item : items) list.push_back(one(item));
    return list;
}

// The keys in ascending byte order, as the document gives them.
void write_cell(http::JsonText& j, const RosterCell& c) {
    j.begin_object();
    j.member<"color_token">(c.color_token);
    j.member<"custom_crosses_midnight">(c.custom_crosses_midnight);
    j.member<"custom_end_minute">(c.custom_end_minute);
    j.member<"custom_flexible_minutes">(c.custom_flexible_minutes);
    j.member<"custom_start_minute">(c.custom_start_minute);
    j.member<"effective_crosses_midnight">(c.effective_crosses_midnight);
    j.member<"effective_end_label">(c.effective_end_label());
    j.member<"effective_end_minute">(c.effective_end_minute);
    j.member<"effective_flexible_minutes">(c.effective_flexible_minutes);
    j.member<"effective_start_label">(c.effective_start_label());
    j.member<"effective_start_minute">(c.effective_start_minute);
    j.member<"has_custom_time">(c.has_custom_time());
    j.member<"is_rest_day">(c.is_rest_day);
    j.member<"note">(c.note);
    j.member<"shift_code">(c.shift_code);
    j.member<"shift_id">(c.shift_id);
    j.member<"shift_name">(c.shift_name);
    j.member<"source">(c.source);
    j.member<"user_id">(c.user_id);
    j.member<"work_date">(c.work_date);
    j.end_object();
}

// Streaming twin of employee_json with the same six keys. The writer puts them out in call order,
// so they stand sorted here, whereas the builder may list them in another order.
void write_employee(http::JsonText& j, const RosterEmployee& e) {
    j.begin_object();
    j.member<"department_id">(e.department_id);
    j.member<"department_name">(e.department_name);
    j.member<"employee_no">(e.employee_no);
    j.member<"id">(e.id);
    j.member<"name">(e.name);
    j.member<"username">(e.username);
    j.end_object();
}

// Calls one(j, item) for each item in list order, and one must write exactly one complete value.
// An empty vector still opens and closes the array, which matches list_json.
template <class T, class F>
void write_list(http::JsonText& j, const std::vector<T>& items, F one) {
    j.begin_array();
    for (const T& item : items) one(j, item);
    j.end_array();
}

// Both forms go through this function, so the flag given to roster_department_json cannot differ
// between them.
Json departments_json(const ScheduleGrid& grid) {
    return list_json(grid.departments, [](const RosterDepartment& d) { return roster_department_json(d, true); });
}

}  // namespace

// Besides the stored fields it gives three computed ones: has_custom_time and the two effective
// labels. A cell whose only custom value is the crossing flag has has_custom_time false although
// custom_crosses_midnight is not null.
Json roster_cell_json(const RosterCell& c) {
    return Json{{"user_id", c.user_id},
                {"work_date", c.work_date},
                {"shift_id", optional_json(c.shift_id)},
                {"shift_code", c.shift_code},
                {"shift_name", c.shift_name},
                {"color_token", c.color_token},
                {"is_rest_day", c.is_rest_day},
                {"source", c.source},
                {"note", c.note},
                {"custom_start_minute", optional_json(c.custom_start_minute)},
                {"custom_end_minute", optional_json(c.custom_end_minute)},
                {"custom_flexible_minutes", optional_json(c.custom_flexible_minutes)},
                {"custom_crosses_midnight", optional_json(c.custom_crosses_midnight)},
                {"has_custom_time", c.has_custom_time()},
                {"effective_start_minute", c.effective_start_minute},
                {"effective_end_minute", c.effective_end_minute},
                {"effective_flexible_minutes", c.effective_flexible_minutes},
                {"effective_crosses_midnight", c.effective_crosses_midnight},
                {"effective_start_label", c.effective_start_label()},
                {"effective_end_label", c.effective_end_label()}};
}

Json schedule_grid_json(const ScheduleGrid& grid) {
    return Json{{"from", grid.from},
                {"to", grid.to},
                {"dates", grid.dates},
                {"shifts", shift_rows_json(grid.shifts)},
                {"departments", departments_json(grid)},
                {"groups", list_json(grid.groups, group_json)},
                {"employees", list_json(grid.employees, employee_json)},
                {"schedules", list_json(grid.schedules, roster_cell_json)},
                {"holidays", list_json(grid.holidays, holiday_json)},
                {"page", grid.page},
                {"page_size", grid.page_size},
                {"total_employees", grid.total_employees},
                {"total_pages", grid.total_pages},
                {"org_total_employees", grid.org_total_employees},
                {"org_unscheduled_employees", grid.org_unscheduled_employees},
                {"recent_batch", batch_json(grid.recent_batch)}};
}

// Keys are written by hand in ascending order, so a new key must go in at its sorted place, for
// example "schedules" before "shifts" and "to" before "total_employees". Each key call must be
// followed by exactly one value, from raw, write_list or an object.
std::string schedule_grid_json_text(const ScheduleGrid& grid) {
    std::string out;
    // About 560 bytes a cell and 150 an employee.
    const std::size_t expected = 4096 + grid.schedules.size() * 560 + grid.employees.size() * 150;
    {
        // The estimate for 500 employees with 31,500 cells is 4096 + 17,640,000 + 75,000 =
        // 17,719,096 bytes. The inner block ends the writer's life before out is returned, so
        // anything its destructor still does to the string happens first.
        http::JsonText j(out, expected);
        j.begin_object();
        j.key<"dates">();
        j.raw(dump_json(Json(grid.dates)));
        j.key<"departments">();
        j.raw(dump_json(departments_json(grid)));
        j.key<"employees">();
        write_list(j, grid.employees, write_employee);
        j.member<"from">(grid.from);
        j.key<"groups">();
        j.raw(dump_json(list_json(grid.groups, group_json)));
        j.key<"holidays">();
        j.raw(dump_json(list_json(grid.holidays, holiday_json)));
        j.member<"org_total_employees">(grid.org_total_employees);
        j.member<"org_unscheduled_employees">(grid.org_unscheduled_employees);
        j.member<"page">(grid.page);
        j.member<"page_size">(grid.page_size);
        j.key<"recent_batch">();
        j.raw(dump_json(batch_json(grid.recent_batch)));
        j.key<"schedules">();
        write_list(j, grid.schedules, write_cell);
        j.key<"shifts">();
        j.raw(dump_json(shift_rows_json(grid.shifts)));
        j.member<"to">(grid.to);
        j.member<"total_employees">(grid.total_employees);
        j.member<"total_pages">(grid.total_pages);
        j.end_object();
    }
    return out;
}

}  // namespace tessaro::ta
