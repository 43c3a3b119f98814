#pragma once
// Filing one attendance request: the checks of its type, dates, times and employee, the stored row,
// the application of a request approved at filing (in the same transaction as the row), the audit row
// and the outbound event "attendance.request.created". The console's route and the open interface's
// creation route both file through here.

#include <cstdint>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/requests/request_input.hpp"

namespace tessaro::ta {

// {"id", "ok": true, "status": "pending" or "approved"}; "approved" only when the input asks for it and
// `may_auto_approve`. Refusals: 400 "无效的假勤申请类型", "开始日期格式无效", "结束日期格式无效",
// "开始时间格式无效，请使用 HH:MM", "结束时间格式无效，请使用 HH:MM", "结束时间不能早于开始时间",
// "单次假勤申请跨度不能超过 60 天"; 404 "目标员工不属于当前组织或已删除"; 409 {"error":
// "该外部审批单已存在", "id": the stored request} for an outside reference the organisation already
// holds from the same source; the failures of applying an approved request (then nothing is stored);
// 500 "数据操作失败". The work date is stored as "YYYY-MM-DD" whatever form of the date was given.
Result<Json> submit_attendance_request(const db::DbPool& pool, const CreateRequestInput& input, std::int32_t org_num,
                                       std::int32_t actor_id, bool may_auto_approve);

}  // namespace tessaro::ta
