#pragma once
// Building blocks of the day engine's case tables: local clock times on a work date, punches, excuses
// and one day's inputs with the evaluation of them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ta_punches/engine/evaluate.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta::cases {

// Monday 2024-03-04; the day after is the usual "today" of a finished day.
inline constexpr std::string_view kDay = "2024-03-04";
inline constexpr std::string_view kNextDay = "2024-03-05";

// "HH:MM" or "HH:MM:SS" on the date, local time; "+1 HH:MM" on the day after.
inline std::int64_t at(std::string_view time, std::string_view date = kDay) {
    std::int64_t extra = 0;
    if (time.starts_with("+1 ")) {
        extra = 1440;
        time.remove_prefix(3);
    }
    auto num = [&](std::size_t pos) { return (time[pos] - '0') * 10 + (time[pos + 1] - '0'); };
    std::int64_t seconds = time.size() >= 8 ? num(6) : 0;
    return *date_minute_to_timestamp_wide(date, extra + num(0) * 60 + num(3)) + seconds;
}

inline EnginePunch punch(std::int64_t id, std::string_view time, std::string type,
                         std::string source = "visual_terminal", std::string device = "大门闸机") {
    EnginePunch p;
    p.id = id;
    p.ts = at(time);
    p.punch_type = std::move(type);
    p.source_type = std::move(source);
    p.device_name = std::move(device);
    return p;
}

inline ApprovedExcuse excuse(std::string type, std::string_view from, std::string_view to, std::string sub = "") {
    return ApprovedExcuse{std::move(type), std::move(sub), at(from), at(to)};
}

// One day's inputs; by default a finished working day on the standard day shift, evaluated at noon
// of the day after.
struct Day {
    AttendanceRule rule;
    AwayPolicy policy;
    std::string work_date = std::string(kDay);
    std::string today = std::string(kNextDay);
    std::int64_t now = at("12:00", kNextDay);
    std::vector<EnginePunch> punches;
    std::vector<ApprovedExcuse> excuses;
    std::int32_t approved_overtime = 0;

    // The evaluation happens on the work date itself at the given local time.
    Day& during(std::string_view time) {
        today = work_date;
        now = at(time, work_date);
        return *this;
    }

    DailyResult run() const {
        return evaluate_attendance_day(rule, policy, work_date, today, now, punches, excuses, approved_overtime);
    }
};

inline std::vector<std::string_view> dispositions(const DailyResult& r) {
    std::vector<std::string_view> out;
    for (const auto& e : r.events) out.push_back(e.disposition);
    return out;
}

inline std::vector<std::string> reasons(const DailyResult& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) out.push_back(e.reason);
    return out;
}

}  // namespace tessaro::ta::cases
