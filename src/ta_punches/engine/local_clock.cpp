/*
 * Converts between work dates, minutes of a date, Unix moments and clock texts by integer
 * arithmetic on day numbers. A date is parsed to its day number, and a moment is split into a UTC
 * day and its seconds before the fixed offset is added. Days outside the calendar come back as an
 * absent value or an empty text. Apart from the clock reading in unix_now, results depend on the
 * arguments alone.
 */
#include "ta_punches/engine/local_clock.hpp"

#include <chrono>

#include "core/civil_date.hpp"
#include "core/text.hpp"

namespace tessaro::ta {

namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Rounds towards minus infinity, where the built-in division rounds towards zero. Moment -1 must
// fall on day -1, yet -1 / 86400 is 0, so the quotient is lowered by one when the signs differ and
// a remainder is left.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The remainder that goes with floor_div (0 <= r < b for b > 0), taken directly: a - q * b leaves
// the 64-bit range near its ends.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    // For -1 and 86400 the remainder is -1, which becomes 86399, the last second of the day
    // before.
    std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

using civil::civil_from_days;
using civil::days_from_civil;
using civil::days_in_month;

constexpr std::int64_t kFirstDay = days_from_civil(kMinYear, 1, 1);
constexpr std::int64_t kLastDay = days_from_civil(kMaxYear, 12, 31);

// Reads between min_digits and max_digits decimal digits at s[pos].
bool read_digits(std::string_view s, std::size_t& pos, std::size_t min_digits, std::size_t max_digits,
                 std::int64_t& out) {
    // Stops at max_digits and leaves further digits unread; the caller's next check then refuses
    // them. In "20245-01-01" the year reads as 2024, and the 5 is not the expected dash. The limit
    // also keeps the value far from overflow.
    std::size_t start = pos;
    out = 0;
    while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') {
        out = out * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos - start >= min_digits;
}

// Needs a value from 0 to 99; anything larger would give a character that is no digit.
void two_digits(std::string& out, std::int64_t v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Seconds of the local day of a moment, or absent outside the calendar.
std::optional<std::int64_t> local_seconds_of_day(std::int64_t moment) {
    std::int64_t days = floor_div(moment, 86400);
    std::int64_t secs = floor_mod(moment, 86400);
    if (!day_in_calendar(days)) return std::nullopt;
    secs += kLocalOffsetSeconds;
    // Adding the offset can carry the moment into the next local day, which must be in the
    // calendar too. Moment 57600 is 16:00 UTC, reaches 86400 and becomes 00:00 of the following
    // day.
    if (secs >= 86400) {
        secs -= 86400;
        if (!day_in_calendar(days + 1)) return std::nullopt;
    }
    return secs;
}

}  // namespace

bool day_in_calendar(std::int64_t days) { return days >= kFirstDay && days <= kLastDay; }

std::optional<std::int64_t> parse_work_date(std::string_view s) {
    std::size_t pos = 0;
    bool negative = false;
    std::int64_t year = 0, month = 0, day = 0;
    // A signed year may have up to seven digits, an unsigned one at most four.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
        if (!read_digits(s, pos, 1, 7, year)) return std::nullopt;
    } else if (!read_digits(s, pos, 1, 4, year)) {
        return std::nullopt;
    }
    if (negative) year = -year;
    if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_digits(s, pos, 1, 2, month)) return std::nullopt;
    if (pos >= s.size() || s[pos++] != '-') return std::nullopt;
    if (!read_digits(s, pos, 1, 2, day)) return std::nullopt;
    if (pos != s.size()) return std::nullopt;
    // The month must be checked before days_in_month is called, because the cast to unsigned would
    // turn a bad value into some other number.
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::optional<std::int64_t> date_minute_to_timestamp_wide(std::string_view work_date, std::int64_t minute) {
    auto base = parse_work_date(work_date);
    if (!base) return std::nullopt;
    // Carries minutes outside the day over to other dates: 1500 is minute 60 of the next day, and
    // -30 is minute 1410 of the day before.
    std::int64_t days = floor_div(minute, 1440);
    std::int64_t minute_of_day = floor_mod(minute, 1440);
    std::int64_t date = *base + days;
    if (!day_in_calendar(date)) return std::nullopt;
    // The offset is subtracted because the date and minute are local. Minute 540 of 1970-01-02
    // gives 86400 + 32400 - 28800 = 90000. The calendar check above keeps the product within 64
    // bits.
    return date * 86400 + minute_of_day * 60 - kLocalOffsetSeconds;
}

std::optional<std::int64_t> date_minute_to_timestamp(std::string_view work_date, std::int32_t minute) {
    return date_minute_to_timestamp_wide(work_date, minute);
}

std::optional<std::int64_t> local_minute_to_epoch_wide(std::string_view work_date, std::int64_t minute) {
    return date_minute_to_timestamp_wide(text::trim(work_date), minute);
}

std::optional<std::int64_t> local_minute_to_epoch(std::string_view work_date, std::int32_t minute) {
    return local_minute_to_epoch_wide(work_date, minute);
}

std::string format_minute_of_day(std::int32_t minute) {
    // The second modulo brings negative minutes into range: -30 becomes 1410, shown as 23:30, and
    // 1530 becomes 90, shown as 01:30.
    std::int64_t m = ((static_cast<std::int64_t>(minute) % 1440) + 1440) % 1440;
    std::string out;
    out.reserve(5);
    two_digits(out, m / 60);
    out.push_back(':');
    two_digits(out, m % 60);
    return out;
}

std::string format_hhmm(std::int64_t moment) {
    auto secs = local_seconds_of_day(moment);
    if (!secs) return {};
    std::string out;
    out.reserve(5);
    two_digits(out, *secs / 3600);
    out.push_back(':');
    two_digits(out, *secs / 60 % 60);
    return out;
}

std::string format_local_time(std::int64_t moment) {
    auto secs = local_seconds_of_day(moment);
    if (!secs) return {};
    std::string out;
    out.reserve(8);
    two_digits(out, *secs / 3600);
    out.push_back(':');
    two_digits(out, *secs / 60 % 60);
    out.push_back(':');
    two_digits(out, *secs % 60);
    return out;
}

std::int64_t local_day_of(std::int64_t moment) {
    // Written so that the offset cannot overflow near the ends of the 64-bit range.
    std::int64_t days = floor_div(moment, 86400);
    // The offset is added to the seconds of the day, not to the moment, and is shorter than a day,
    // so it moves the date by one day at most.
    std::int64_t secs = floor_mod(moment, 86400) + kLocalOffsetSeconds;
    return secs >= 86400 ? days + 1 : days;
}

std::string local_date_text(std::int64_t moment) { return day_text(local_day_of(moment)); }

std::string day_text(std::int64_t days) {
    if (!day_in_calendar(days)) return {};
    civil::Date c = civil_from_days(days);
    std::string out;
    std::int64_t y = c.year;
    // The sign is written first so that the zeros go between it and the digits: year -5 becomes
    // "-0005".
    if (y < 0) {
        out.push_back('-');
        y = -y;
    }
    std::string digits = std::to_string(y);
    if (digits.size() < 4) out.append(4 - digits.size(), '0');
    out += digits;
    out.push_back('-');
    two_digits(out, c.month);
    out.push_back('-');
    two_digits(out, c.day);
    return out;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int iso_weekday(std::int64_t days) {
    // 1970-01-01 was a Thursday (4).
    std::int64_t w = ((days % 7) + 7 + 3) % 7;  // 0 = Monday
    return static_cast<int>(w) + 1;
}

}  // namespace tessaro::ta
