#pragma once
// The built-in standard day shift "标准白班", 09:00 to 18:00: what a day is judged by when no stored
// shift applies, and what a part of a stored shift falls back to when it is absent. The shifts table's
// column defaults and the seeded standard shift of a new organisation hold the same values (a test of
// the shift tables compares them), so a new shift starts from this one.

#include <cstdint>
#include <string_view>

namespace tessaro::ta {

struct StandardDayShift {
    static constexpr std::string_view name = "标准白班";
    static constexpr std::int32_t start_minute = 540;
    static constexpr std::int32_t end_minute = 1080;
    static constexpr bool crosses_midnight = false;
    static constexpr std::int32_t break_minutes = 60;
    static constexpr std::int32_t grace_late_minutes = 10;
    static constexpr std::int32_t grace_early_minutes = 5;
    static constexpr std::int32_t absent_after_minutes = 120;
    static constexpr std::int32_t flexible_minutes = 0;
    static constexpr std::int32_t min_work_minutes = 480;
    static constexpr bool require_sign_out = true;
    static constexpr std::int32_t auto_overtime_after_minutes = 30;
};

}  // namespace tessaro::ta
