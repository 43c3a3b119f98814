#pragma once
// The day evidence view: one employee's work day with everything a reviewer judges it by. The stored
// day record beside a live evaluation of the current punches, rule, away policy and approved requests
// (or, in a locked month, the record with the evidence stored with it), the punches classified and
// completed with their details, the requests that touch the date and the review history. Read only.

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

struct DailyEvidenceQuery {
    std::optional<std::int32_t> user_id;     // the caller when absent
    std::optional<std::string> work_date;  // today when absent or blank
    TESSARO_FIELDS(DailyEvidenceQuery, user_id, work_date)
};

// The target passes authorize_target_employee first; a date that is not one is 400
// "日期格式无效，请使用 YYYY-MM-DD"; an account gone after that check is 404 "员工不存在".
Result<nlohmann::ordered_json> get_daily_evidence_body(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                                       const DailyEvidenceQuery& query);

// GET /api/ta/daily/evidence: any signed-in user, for the employees the caller may act on.
Result<http::Response> get_daily_evidence(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
