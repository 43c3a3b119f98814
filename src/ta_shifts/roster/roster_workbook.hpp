#pragma once
// The roster as a workbook, and the same workbook without roster values as the import template: sheet
// "排班表" holds the employees of the roster query (at most kMaxBatchEmployees; more are refused) by
// the dates of its window, with a drop-down of the shift names in every date cell, and sheet
// "班次代码与填写说明" the enabled shifts followed by the filling rules. Reads only.

#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// The roster views' query keys and `blank_template` ("true" or "false").
struct RosterXlsxQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> query;
    std::optional<std::int32_t> department_id;
    std::optional<std::string> department_ids;
    std::optional<std::int64_t> group_id;
    std::optional<std::int64_t> shift_id;  // accepted, no effect
    std::optional<std::string> user_ids;
    std::optional<std::string> schedule_state;  // accepted, no effect
    std::optional<std::int64_t> page;           // accepted, no effect: the workbook is never paged
    std::optional<std::int64_t> page_size;
    std::optional<bool> blank_template;
    TESSARO_FIELDS(RosterXlsxQuery, from, to, query, department_id, department_ids, group_id, shift_id, user_ids,
                   schedule_state, page, page_size, blank_template)
};

struct RosterWorkbook {
    std::string file_name;
    std::string bytes;
};

Result<RosterWorkbook> export_roster_xlsx(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                         const RosterXlsxQuery& query, const Clock& clock);

// GET /api/ta/schedules/export-xlsx: any signed-in user, within the department scope.
Result<http::Response> export_roster_xlsx_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
