#include "ta_shifts/roster/roster_grid_json.hpp"

#include "ta_shifts/roster/json_text.hpp"

namespace tessaro::ta {

namespace {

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
    Json list = Json::array();
    for (const T& item : items) list.push_back(one(item));
    return list;
}

// The keys in ascending byte order, as the document gives them.
void append_cell(std::string& out, const RosterCell& c) {
    out += '{';
    append_json_key(out, "color_token");
    append_json_string(out, c.color_token);
    out += ',';
    append_json_key(out, "custom_crosses_midnight");
    append_json_optional_bool(out, c.custom_crosses_midnight);
    out += ',';
    append_json_key(out, "custom_end_minute");
    append_json_optional_int(out, c.custom_end_minute);
    out += ',';
    append_json_key(out, "custom_flexible_minutes");
    append_json_optional_int(out, c.custom_flexible_minutes);
    out += ',';
    append_json_key(out, "custom_start_minute");
    append_json_optional_int(out, c.custom_start_minute);
    out += ',';
    append_json_key(out, "effective_crosses_midnight");
    append_json_bool(out, c.effective_crosses_midnight);
    out += ',';
    append_json_key(out, "effective_end_label");
    append_json_string(out, c.effective_end_label());
    out += ',';
    append_json_key(out, "effective_end_minute");
    append_json_int(out, c.effective_end_minute);
    out += ',';
    append_json_key(out, "effective_flexible_minutes");
    append_json_int(out, c.effective_flexible_minutes);
    out += ',';
    append_json_key(out, "effective_start_label");
    append_json_string(out, c.effective_start_label());
    out += ',';
    append_json_key(out, "effective_start_minute");
    append_json_int(out, c.effective_start_minute);
    out += ',';
    append_json_key(out, "has_custom_time");
    append_json_bool(out, c.has_custom_time());
    out += ',';
    append_json_key(out, "is_rest_day");
    append_json_bool(out, c.is_rest_day);
    out += ',';
    append_json_key(out, "note");
    append_json_string(out, c.note);
    out += ',';
    append_json_key(out, "shift_code");
    append_json_string(out, c.shift_code);
    out += ',';
    append_json_key(out, "shift_id");
    append_json_optional_int(out, c.shift_id);
    out += ',';
    append_json_key(out, "shift_name");
    append_json_string(out, c.shift_name);
    out += ',';
    append_json_key(out, "source");
    append_json_string(out, c.source);
    out += ',';
    append_json_key(out, "user_id");
    append_json_int(out, c.user_id);
    out += ',';
    append_json_key(out, "work_date");
    append_json_string(out, c.work_date);
    out += '}';
}

void append_employee(std::string& out, const RosterEmployee& e) {
    out += '{';
    append_json_key(out, "department_id");
    append_json_int(out, e.department_id);
    out += ',';
    append_json_key(out, "department_name");
    append_json_string(out, e.department_name);
    out += ',';
    append_json_key(out, "employee_no");
    append_json_string(out, e.employee_no);
    out += ',';
    append_json_key(out, "id");
    append_json_int(out, e.id);
    out += ',';
    append_json_key(out, "name");
    append_json_string(out, e.name);
    out += ',';
    append_json_key(out, "username");
    append_json_string(out, e.username);
    out += '}';
}

template <class T, class F>
void append_list(std::string& out, const std::vector<T>& items, F one) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        one(out, items[i]);
    }
    out += ']';
}

Json departments_json(const ScheduleGrid& grid) {
    return list_json(grid.departments, [](const RosterDepartment& d) { return roster_department_json(d, true); });
}

}  // namespace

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

std::string schedule_grid_json_text(const ScheduleGrid& grid) {
    std::string out;
    // About 560 bytes a cell and 150 an employee.
    out.reserve(4096 + grid.schedules.size() * 560 + grid.employees.size() * 150);
    out += '{';
    append_json_key(out, "dates");
    out += dump_json(Json(grid.dates));
    out += ',';
    append_json_key(out, "departments");
    out += dump_json(departments_json(grid));
    out += ',';
    append_json_key(out, "employees");
    append_list(out, grid.employees, append_employee);
    out += ',';
    append_json_key(out, "from");
    append_json_string(out, grid.from);
    out += ',';
    append_json_key(out, "groups");
    out += dump_json(list_json(grid.groups, group_json));
    out += ',';
    append_json_key(out, "holidays");
    out += dump_json(list_json(grid.holidays, holiday_json));
    out += ',';
    append_json_key(out, "org_total_employees");
    append_json_int(out, grid.org_total_employees);
    out += ',';
    append_json_key(out, "org_unscheduled_employees");
    append_json_int(out, grid.org_unscheduled_employees);
    out += ',';
    append_json_key(out, "page");
    append_json_int(out, grid.page);
    out += ',';
    append_json_key(out, "page_size");
    append_json_int(out, grid.page_size);
    out += ',';
    append_json_key(out, "recent_batch");
    out += dump_json(batch_json(grid.recent_batch));
    out += ',';
    append_json_key(out, "schedules");
    append_list(out, grid.schedules, append_cell);
    out += ',';
    append_json_key(out, "shifts");
    out += dump_json(shift_rows_json(grid.shifts));
    out += ',';
    append_json_key(out, "to");
    append_json_string(out, grid.to);
    out += ',';
    append_json_key(out, "total_employees");
    append_json_int(out, grid.total_employees);
    out += ',';
    append_json_key(out, "total_pages");
    append_json_int(out, grid.total_pages);
    out += '}';
    return out;
}

}  // namespace tessaro::ta
