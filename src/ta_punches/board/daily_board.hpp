#pragma once
// The live daily board: every employee the caller may see on one work date, evaluated by the day
// engine at the moment of the request and merged with what is stored for the day, with the board's
// figures, the away policy in brief and the offline entrance terminals. Read only. The reads take one
// pooled connection; while the board is then evaluated, a caller waiting for the pool may take it
// (db::RequestLease), so boards side by side hold connections for their reads only.

#include <cstdint>
#include <optional>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

struct DailyBoardQuery {
    std::optional<std::string> date;
    std::optional<std::int32_t> department_id;
    std::optional<std::string> filter;
    std::optional<std::string> query;
    TESSARO_FIELDS(DailyBoardQuery, date, department_id, filter, query)
};

// The dashboard calls it for today with an empty query. 400 "日期格式无效，请使用 YYYY-MM-DD" for a
// date that is not one.
Result<Json> get_daily_board(const auth::ResolvedIdentity& who, const DailyBoardQuery& query,
                             const db::DbPool& pool);

// GET /api/ta/daily-board: any signed-in user, limited to the caller's department scope.
Result<http::Response> get_daily_board_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
