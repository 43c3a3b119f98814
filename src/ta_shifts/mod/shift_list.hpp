#pragma once
// An organisation's shifts as the lists show them (the shift list, the rules centre, the roster grid):
// every shift, disabled ones included, the default first and then by id, each with its minutes and
// their "HH:MM" labels (an end on the next day reads "+1 06:30").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::ta {

struct ShiftRow {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::string name_en;
    std::string color_token;
    std::int32_t start_minute = 0;
    std::int32_t end_minute = 0;
    bool crosses_midnight = false;
    std::int32_t break_minutes = 0;
    std::int32_t grace_late_minutes = 0;
    std::int32_t grace_early_minutes = 0;
    std::int32_t absent_after_minutes = 0;
    std::int32_t flexible_minutes = 0;
    std::int32_t min_work_minutes = 0;
    bool require_sign_out = false;
    std::int32_t auto_overtime_after_minutes = 0;
    bool is_default = false;
    bool enabled = false;
    std::optional<std::int32_t> capture_start_minute;
    std::optional<std::int32_t> capture_end_minute;

    std::string start_label() const;
    std::string end_label() const;  // "+1 " in front when the shift crosses midnight
};

// A database failure is logged and answered 500 "数据操作失败".
Result<std::vector<ShiftRow>> list_shifts(const db::DbPool& pool, std::int32_t org_num);

// The row as the lists answer it.
Json shift_row_json(const ShiftRow& row);
Json shift_rows_json(const std::vector<ShiftRow>& rows);

}  // namespace tessaro::ta
