// The fixed UTC+8 clock: work dates and minutes to moments and back to clock times.
#include <gtest/gtest.h>

#include <limits>

#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {
namespace {

// An empty moment means that the date must be refused.
struct MomentCase {
    const char* date;
    std::int32_t minute;
    std::optional<std::int64_t> moment;
};

TEST(LocalClock, AMinuteOfAWorkDateIsALocalMoment) {
    // The minute may lie outside 0 to 1439 and then moves the date: 2880 minutes from 28 February
    // are two days, and the leap day makes that 1 March. A date must be real, not merely well
    // formed, so 30 February is refused.
    const MomentCase cases[] = {
        {"2024-03-01", 540, 1709254800},    // 09:00 local is 01:00 UTC
        {"2024-03-01", 1500, 1709312400},   // next day 01:00 local
        {"2024-03-01", -60, 1709218800},    // previous day 23:00 local
        {"2024-02-28", 2880, 1709222400},   // across the leap day to 2024-03-01 00:00 local
        {"2024-3-1", 540, 1709254800},      // one-digit month and day are read
        {"2024-13-01", 540, std::nullopt},
        {"2024-02-30", 540, std::nullopt},
        {"2024-1-1x", 540, std::nullopt},
        {"", 540, std::nullopt},
        {" 2024-03-01", 540, std::nullopt},  // nothing may stand before the date
    };
    for (const auto& c : cases) EXPECT_EQ(date_minute_to_timestamp(c.date, c.minute), c.moment) << c.date << " " << c.minute;
}

// Unlike date_minute_to_timestamp, this conversion accepts blanks around the date. Minute -30 is
// 1110 minutes before minute 1080, hence 66600 seconds less.
TEST(LocalClock, TheAwayPolicyConversionTrimsTheDate) {
    EXPECT_EQ(local_minute_to_epoch("2026-03-01", 1080), 1772359200);
    EXPECT_EQ(local_minute_to_epoch("2026-03-01", -30), 1772292600);
    EXPECT_EQ(local_minute_to_epoch("2026-03-01", 1500), 1772384400);
    EXPECT_EQ(local_minute_to_epoch(" 2026-03-01\t", 1080), 1772359200);
    EXPECT_EQ(local_minute_to_epoch("2026-13-01", 1080), std::nullopt);
}

TEST(LocalClock, MinutesOfDayPrintAsClockTimes) {
    // Minutes wrap by a remainder that is not negative. The lowest 32-bit value lies 128 minutes
    // below a multiple of 1440, and 1440 less 128 is 1312, or 21:52. It has no positive
    // counterpart in 32 bits, so negating it would overflow.
    const std::pair<std::int32_t, const char*> cases[] = {
        {540, "09:00"}, {545, "09:05"}, {0, "00:00"},  {1440, "00:00"}, {1500, "01:00"},
        {-1, "23:59"},  {-60, "23:00"}, {1380, "23:00"}, {std::numeric_limits<std::int32_t>::min(), "21:52"},
    };
    for (const auto& [minute, text] : cases) EXPECT_EQ(format_minute_of_day(minute), text) << minute;
}

TEST(LocalClock, MomentsPrintAsLocalTimesOfDay) {
    EXPECT_EQ(format_hhmm(0), "08:00");
    EXPECT_EQ(format_local_time(0), "08:00:00");
    EXPECT_EQ(format_local_time(-1), "07:59:59");
    EXPECT_EQ(format_hhmm(57600), "00:00");
    EXPECT_EQ(format_local_time(57600), "00:00:00");  // 16:00 UTC is the next local midnight
    EXPECT_EQ(format_local_time(1709254805), "09:00:05");
    // Adding the eight hours to the highest value would overflow, so moments at both ends print as
    // empty text.
    EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::max()), "");
    EXPECT_EQ(format_hhmm(std::numeric_limits<std::int64_t>::min()), "");
}

TEST(LocalClock, LocalDatesAndWeekdays) {
    EXPECT_EQ(local_date_text(1709222400), "2024-03-01");
    // One second before local midnight still belongs to the leap day.
    EXPECT_EQ(local_date_text(1709222399), "2024-02-29");
    EXPECT_EQ(iso_weekday(*parse_work_date("2024-03-04")), 1);
    EXPECT_EQ(iso_weekday(*parse_work_date("2024-05-04")), 6);
    // This date lies one day before the epoch, so the weekday must also come out right for a
    // negative day number.
    EXPECT_EQ(iso_weekday(*parse_work_date("1969-12-31")), 3);
}

TEST(LocalClock, TheEndsOfTheSixtyFourBitRangeFallOutsideTheCalendar) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(local_date_text(lowest), "");
    EXPECT_EQ(local_date_text(highest), "");
    // Division truncates toward zero, while days are counted downward. The lowest value is 55808
    // seconds below a whole number of days; the eight hours bring that to 27008, still below,
    // hence one day less.
    EXPECT_EQ(local_day_of(lowest), lowest / 86400 - 1);
    // A minute count this large cannot be multiplied by 60 in 64 bits, so no moment is returned.
    EXPECT_EQ(date_minute_to_timestamp_wide("2024-03-01", lowest), std::nullopt);
    EXPECT_EQ(date_minute_to_timestamp_wide("2024-03-01", highest), std::nullopt);
}

}  // namespace
}  // namespace tessaro::ta
