#pragma once
// The attendance subsystems' one local clock: a fixed UTC+8 with no daylight saving. A work date is
// the text "YYYY-MM-DD", a time of day is a minute of that date (1440 and more lie on the next days,
// negative minutes on earlier ones) and a moment is a signed count of Unix seconds. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::ta {

inline constexpr std::int64_t kLocalOffsetSeconds = 28800;

// Days since 1970-01-01 of a date written exactly "%Y-%m-%d" (a month or day may have one digit);
// nothing before or after it. Absent for text that is no calendar date.
std::optional<std::int64_t> parse_work_date(std::string_view text);

// The moment at which the given minute of the work date begins, local time. Absent when the date does
// not parse or the moment falls outside the supported calendar (years -262143 to 262142).
std::optional<std::int64_t> date_minute_to_timestamp(std::string_view work_date, std::int32_t minute);
// The same for a minute that may lie beyond the 32-bit range (a night shift's end minute plus 1440).
std::optional<std::int64_t> date_minute_to_timestamp_wide(std::string_view work_date, std::int64_t minute);

// The same for a work date trimmed of surrounding white space first, as the away policy's lunch window
// and a shift's capture window are placed on the date.
std::optional<std::int64_t> local_minute_to_epoch(std::string_view work_date, std::int32_t minute);
std::optional<std::int64_t> local_minute_to_epoch_wide(std::string_view work_date, std::int64_t minute);

// The minute as a clock time "HH:MM", taken modulo 1440 (a night shift's next-day minutes show as
// the next day's clock time).
std::string format_minute_of_day(std::int32_t minute);

// The local time of day of a moment as "HH:MM" and "HH:MM:SS"; the empty text outside the calendar.
std::string format_hhmm(std::int64_t moment);
std::string format_local_time(std::int64_t moment);

// The local calendar date of a moment as "YYYY-MM-DD" (the caller's "today"); empty outside the calendar.
std::string local_date_text(std::int64_t moment);
// A day number (days since 1970-01-01) as "YYYY-MM-DD"; empty outside the calendar.
std::string day_text(std::int64_t days);

// The current moment in whole Unix seconds: the one reading of the system clock.
std::int64_t unix_now();

// ISO weekday of a day number: 1 = Monday .. 7 = Sunday.
int iso_weekday(std::int64_t days);

// The local day number (days since 1970-01-01 at UTC+8) of a moment.
std::int64_t local_day_of(std::int64_t moment);

// Whether a day number lies inside the supported calendar.
bool day_in_calendar(std::int64_t days);

}  // namespace tessaro::ta
