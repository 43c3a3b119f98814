#pragma once
// The small value operations that the attendance areas share: local dates (the fixed UTC+8 of the
// whole system) and the roster's date window, id lists of query strings, one CSV field, the colour
// word of a shift, two request-body defaults and the member count of a department tree. Pure: none
// touches the database or the request, and none fails; input that does not fit falls back to the
// value each function names. "Today" is read from the Clock it is given.
//
// White space, where these functions trim or split, is every Unicode White_Space character.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

// A calendar date without a time of day (proleptic Gregorian).
using LocalDate = std::chrono::sys_days;

// The local date of the clock's present (UTC + 28,800 s).
LocalDate today_local_date(const Clock& clock);

// Trimmed text of the form year-month-day: a year of one to four digits without a sign, a month and a
// day of one or two digits, nothing after them; none when the text names no real date ("2025-6-2" is
// 2 June 2025; "2025-02-30" and "2025-06-02 08:00" give none).
std::optional<LocalDate> parse_ymd_date(std::string_view text);

// "YYYY-MM-DD" (the year zero-padded to four digits).
std::string format_ymd(LocalDate date);

// The roster window: the first and last day (inclusive) and one "YYYY-MM-DD" text per day.
// Invariant: from <= to <= from + 62 days.
struct RosterDates {
    LocalDate from;
    LocalDate to;
    std::vector<std::string> dates;
};

// `from` falls back to the Monday of today's week and `to` to from + 13 days when absent or not a date
// (read as by parse_ymd_date); a `to` before `from` becomes from + 6 days, and one more than 62 days
// after it from + 62 days. Never refuses.
RosterDates resolve_roster_dates(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                 const Clock& clock);

// The ids of a query parameter: pieces between commas (U+002C only) and white space, each a 32-bit
// decimal integer with an optional sign and greater than 0; other pieces are skipped. Order and
// repeats are kept; an absent text gives none.
std::vector<std::int32_t> parse_roster_id_list(std::optional<std::string_view> text);

// "danger", "violet", "success", "warning" or "neutral" when the trimmed text is exactly that word
// (letter case counts); "info" for everything else.
std::string_view normalize_color_token(std::string_view text);

// The values a request body takes when it leaves out a group's `timezone` and `absent_review_mode`
// (and an open punch's `punch_type`).
std::string default_group_timezone();
std::string default_auto();

// The members of a department and of its sub-departments down to 24 levels below it (deeper levels,
// and a cycle in the parent links, add nothing): `member_counts` holds the members whose own
// department each is, `child_departments` the direct sub-departments of each. Callers pass depth 0.
std::int64_t count_department_members(std::int32_t department_id,
                                      const std::unordered_map<std::int32_t, std::int64_t>& member_counts,
                                      const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& child_departments,
                                      unsigned depth = 0);

}  // namespace tessaro::ta
