#pragma once
// The signed-in user's own attendance month: the stored day records, the month's punches (the 120
// newest), the latest 30 attendance requests of any date and the roster cells with their effective
// working windows. Read only, on one pooled connection.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

struct MyCalendarQuery {
    std::optional<std::string> month;  // "YYYY-MM"; anything not seven bytes with "-" fifth: this month
    TESSARO_FIELDS(MyCalendarQuery, month)
};

Result<Json> get_my_calendar(const db::DbPool& pool, std::int32_t user_id, std::int32_t org_num,
                             const MyCalendarQuery& query);

// GET /api/ta/my-calendar: the caller's own data only.
Result<http::Response> get_my_calendar_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
