#pragma once
// The moment of a make-up punch from the date and the local time of day an administrator typed: the
// date "YYYY-MM-DD" and the time "HH:MM" (pieces after a second colon are ignored), both trimmed, read as
// local time at UTC+8. Pure.

#include <cstdint>
#include <string_view>

#include "core/errors.hpp"

namespace tessaro::ta {

// 400 "补卡日期格式无效", "补卡时间须为 HH:MM 格式" (no colon), "小时无效" (not 0..23), "分钟无效"
// (not 0..59), or "请检查提交的内容" for a moment outside the calendar.
Result<std::int64_t> makeup_instant(std::string_view work_date, std::string_view time_hm);

}  // namespace tessaro::ta
