#pragma once
// Punches that enter without a terminal: the quick punch of the signed-in employee from the console's
// web workbench, and the make-up punch an attendance administrator adds for an employee at a given
// date and time. Both hand one punch to record_punch and audit what it stored.

#include <optional>
#include <string>
#include <tuple>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta {

struct QuickPunchInput {
    std::optional<std::string> punch_type;     // "auto" when absent; passed on as given
    std::optional<std::string> location_text;  // trimmed; "企业内网 / Web 工作台" when nothing is left
    std::optional<std::string> note;           // trimmed
    std::optional<bool> confirm_signback;
    TESSARO_FIELDS(QuickPunchInput, punch_type, location_text, note, confirm_signback)
};

struct MakeupPunchInput {
    std::int32_t user_id = 0;
    std::string work_date;
    std::string time_hm;
    std::optional<std::string> punch_type;  // "in" when absent
    std::optional<std::string> note;
    std::optional<bool> auto_confirm_signback;
    TESSARO_FIELDS(MakeupPunchInput, user_id, work_date, time_hm, punch_type, note, auto_confirm_signback)
};

// POST /api/ta/punches/quick: the caller's own punch now. A web punch of the caller within the last 15
// seconds refuses it with 429 "15 秒内已完成打卡，请勿重复提交"; the block is judged under the punch's
// employee-day lock, so of two quick punches sent together one is stored.
Result<http::Response> create_quick_punch(http::Request& req, const db::DbPool& pool);

// POST /api/ta/punches/makeup: not read-only, and role level 1 or 2 or rule 33 or 34, for an employee
// the caller may act on.
Result<http::Response> create_makeup_punch(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta
