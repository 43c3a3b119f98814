#pragma once
// The stored day records over a date range (the 15 days up to today by default), joined with the
// employee and department, within the caller's department scope: at most 500 rows, newest date
// first. Read only; it never evaluates a day. The open interface's day summary calls the same list.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct DailyListQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> status;
    std::optional<std::int32_t> department_id;
    TESSARO_FIELDS(DailyListQuery, from, to, status, department_id)
};

// The row objects, in the list's order.
Result<Json> list_daily_records(const db::DbPool& pool, const DailyListQuery& query, const DepartmentScope& scope,
                                std::int32_t org_num);

// GET /api/ta/daily: {"items": rows}.
Result<http::Response> list_daily_records_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
