#pragma once
// Employees confirm or dispute their punches, and managers do so for the employees in their scope:
// one punch at a time, or a list of punches at once. Each sign-back stores the signer, the moment, the
// status, the trimmed note and a seal, under the punch's employee-day lock.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta {

// POST /api/ta/punches/{id}/sign-back: {"ok", "signback_seal", "status"}; 403 "只读角色无法回签",
// 404 "打卡记录不存在", and the refusals of the target-employee check. Raises "attendance.signback".
Result<http::Response> sign_back_punch(http::Request& req, const db::DbPool& pool);

// POST /api/ta/punches/sign-back-batch: {"ok", "updated"}. Role level 1 or 2 or rule 33, not read-only
// (403 "当前账号没有此权限"); at most 500 ids (400 "单次批量回签最多 500 条"). Punches that are missing
// or outside the caller's reach are skipped.
Result<http::Response> batch_sign_back_punches(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
