#pragma once
// The raw punches of a date range (the 15 days up to today by default), newest first, joined with the
// employee, the department and the account that signed the punch back, within the caller's department
// scope and the query's filters; the search text runs over the fetched rows only. The console route
// adds the sign-back mode of each punch's attendance group. The open interface's punch list calls the
// same list without that addition.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

struct PunchListQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int32_t> department_id;
    std::optional<std::int32_t> user_id;
    std::optional<std::string> source_type;
    std::optional<std::string> signback_status;
    std::optional<std::string> query;
    std::optional<std::int64_t> limit;  // 200 when absent, held within 1..1000
    TESSARO_FIELDS(PunchListQuery, from, to, department_id, user_id, source_type, signback_status, query, limit)
};

// One enabled group of the organisation as the sign-back addition needs it, in id order.
struct SignbackGroup {
    std::vector<std::int32_t> user_ids;
    std::vector<std::int32_t> department_ids;
    std::string signback_mode;  // "off" when the group does not require sign-back
};

Result<std::vector<Json>> list_punches(const db::DbPool& pool, const PunchListQuery& query,
                                       const DepartmentScope& scope, std::int32_t org_num);

bool has_punch_signback_group(const std::vector<SignbackGroup>& groups);

// GET /api/ta/punches: {"items", "external_sync_enabled", "signback_enabled"}.
Result<http::Response> list_punches_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
