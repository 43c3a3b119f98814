#pragma once
// The roster grid: one page of employees that pass a RosterQuery, every stored cell of theirs in a
// window of at most 63 dates with its effective working window, and what the roster page shows around
// it (the shifts, the department tree with head counts, the groups with member estimates, the window's
// holidays, the organisation's totals within the actor's scope, and the newest batch change of the last
// 24 hours that can still be undone). It writes nothing, takes no lock and opens no transaction: its
// statements run on pooled connections, five of them side by side.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "ta_shifts/department_scope.hpp"
#include "ta_shifts/mod/shift_list.hpp"
#include "ta_shifts/roster/roster_departments.hpp"
#include "ta_shifts/roster/roster_query.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

struct RosterEmployee {
    std::int32_t id = 0;
    std::string username;
    std::string name;         // the trimmed real name, else the account
    std::string employee_no;  // "" for none
    std::int32_t department_id = 0;
    std::string department_name;
};

// A stored cell; each custom value that is set replaces its own shift value, and without either the
// window is 09:00-18:00 with no flexible minutes.
struct RosterCell {
    std::int32_t user_id = 0;
    std::string work_date;
    std::optional<std::int64_t> shift_id;
    std::string shift_code;   // "" without a shift
    std::string shift_name;   // "" without a shift
    std::string color_token;  // "info" without a shift or a colour
    bool is_rest_day = false;
    std::string source;
    std::string note;
    std::optional<std::int32_t> custom_start_minute;
    std::optional<std::int32_t> custom_end_minute;
    std::optional<std::int32_t> custom_flexible_minutes;
    std::optional<bool> custom_crosses_midnight;
    std::int32_t effective_start_minute = 540;
    std::int32_t effective_end_minute = 1080;
    std::int32_t effective_flexible_minutes = 0;
    bool effective_crosses_midnight = false;

    // A custom start, end or flexible minutes (the crossing flag alone is no custom time).
    bool has_custom_time() const;
    std::string effective_start_label() const;
    std::string effective_end_label() const;  // "+1 " in front when the window crosses midnight
};

struct RosterGroup {
    std::int64_t id = 0;
    std::string name;
    std::string group_type;
    std::optional<std::int64_t> default_shift_id;
    std::string default_shift_name;
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
    std::int64_t member_count = 0;  // an estimate, capped at the organisation's total
};

struct RosterHoliday {
    std::string work_date;
    std::string name;
    std::string kind;
    std::string region;
};

struct RecentBatch {
    std::int64_t id = 0;
    std::string summary;
    std::string from_date;
    std::string to_date;
    std::int32_t affected_cells = 0;
    std::string created_local;  // "MM-DD HH24:MI" in Asia/Shanghai
};

struct ScheduleGrid {
    std::string from;
    std::string to;
    std::vector<std::string> dates;
    std::vector<ShiftRow> shifts;
    std::vector<RosterDepartment> departments;
    std::vector<RosterGroup> groups;
    std::vector<RosterEmployee> employees;
    std::vector<RosterCell> schedules;
    std::vector<RosterHoliday> holidays;
    std::int64_t page = 1;
    std::int64_t page_size = 100;
    std::int64_t total_employees = 0;
    std::int64_t total_pages = 1;
    std::int64_t org_total_employees = 0;
    std::int64_t org_unscheduled_employees = 0;
    std::optional<RecentBatch> recent_batch;
};

// The grid of the organisation as the scope lets the actor see it ("today", for the default window,
// from the clock). A database failure is 500 "数据操作失败"; malformed values of the query fall back
// rather than fail.
Result<ScheduleGrid> list_schedules(const db::DbPool& pool, const RosterQuery& query, const DepartmentScope& scope,
                                    std::int32_t org_num, const Clock& clock);

}  // namespace tessaro::ta
