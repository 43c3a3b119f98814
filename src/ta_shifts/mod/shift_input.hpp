#pragma once
// The body of a shift's create and update, and the values that are stored from it: texts trimmed (the
// code also upper-cased in ASCII), the colour word normalised, the minute settings limited to their
// ranges without a message, and a capture minute outside the day dropped.

#include <cstdint>
#include <optional>
#include <string>

#include "core/http/json_decode.hpp"

namespace tessaro::ta {

struct ShiftInput {
    std::string code;
    std::string name;
    std::string name_en;
    std::string color_token = "info";
    std::int32_t start_minute = 0;
    std::int32_t end_minute = 0;
    bool crosses_midnight = false;
    std::int32_t break_minutes = 60;
    std::int32_t grace_late_minutes = 10;
    std::int32_t grace_early_minutes = 5;
    std::int32_t absent_after_minutes = 120;
    std::int32_t flexible_minutes = 0;
    std::int32_t min_work_minutes = 480;
    bool require_sign_out = true;
    std::int32_t auto_overtime_after_minutes = 30;
    bool is_default = false;
    bool enabled = true;
    std::optional<std::int32_t> capture_start_minute;  // null allowed
    std::optional<std::int32_t> capture_end_minute;    // null allowed

    static constexpr std::string_view record_name = "ShiftInput";
    // `code`, `name`, `start_minute` and `end_minute` are required; the others take the defaults above
    // when absent, and only the two capture minutes may be null.
    static bool decode_json(const Json& j, ShiftInput& out, json_decode::DecodeError& err);
};

// The stored form; the start and end stay as sent.
ShiftInput normalize_shift_input(const ShiftInput& in);

}  // namespace tessaro::ta
