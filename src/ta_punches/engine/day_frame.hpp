#pragma once
// The frame of one day's evaluation: the shift's moments and where "now" stands in them, the lunch
// window, the rule line that opens the explanation, and how far approved requests cover the duty time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ta_punches/engine/away_policy.hpp"
#include "ta_punches/engine/records.hpp"

namespace tessaro::ta {

struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t length() const { return to - from; }
};

// The lunch window of the policy on the work date, when the policy excludes it and both ends exist.
struct LunchWindow {
    bool applies = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Seconds of [x, y] inside the lunch window (0 when it does not apply).
std::int64_t lunch_overlap(const LunchWindow& lunch, std::int64_t x, std::int64_t y);

struct DayContext {
    const AttendanceRule& rule;
    const AwayPolicy& policy;
    std::string_view work_date;
    std::int64_t now;
    std::span<const ApprovedExcuse> excuses;

    std::int64_t shift_start = 0;         // S
    std::int64_t shift_end = 0;           // E
    std::int64_t shift_end_minute = 0;    // E': the end minute, plus 1440 across midnight
    std::int64_t early_cutoff = 0;        // C: leaving before it is early
    std::int64_t day_start = 0;           // D: local midnight of the work date
    bool not_started = false;
    bool is_mid_shift = false;
    LunchWindow lunch;
};

DayContext make_day_context(const AttendanceRule& rule, const AwayPolicy& policy, std::string_view work_date,
                            std::string_view today, std::int64_t now, std::span<const ApprovedExcuse> excuses);

// "规则来源：…": where the rule came from, the shift's window and its tolerances.
std::string rule_line(const AttendanceRule& rule);

// How the approved requests cover the duty span [S, E] less the excluded lunch window.
struct Coverage {
    std::optional<std::string_view> excuse_kind;  // "leave" over "trip" over "field"
    std::vector<Span> covered;                    // requests clipped to the shift, merged, in time order
    std::vector<Span> uncovered;                  // duty time no request covers, in time order
    std::int64_t required_seconds = 1;            // R
    std::int64_t uncovered_seconds = 0;           // U
    bool fully_excused = false;                   // at most five percent of the duty time left uncovered
};

Coverage day_coverage(const DayContext& day);

}  // namespace tessaro::ta
