// The calendar's day numbers against known dates, and the two directions against each other.
#include <gtest/gtest.h>

#include "core/civil_date.hpp"

namespace tessaro::civil {
namespace {

// Checks the conversion between calendar dates and day counts from 1970-01-01 in two ways. A table
// pins single dates, among them negative counts and a year 0 that directly follows year -1. A walk
// over 400 years then shows that no day is skipped or counted twice.
TEST(CivilDate, KnownDatesHaveTheirDayNumbers) {
    struct Case {
        std::int64_t year;
        unsigned month, day;
        std::int64_t days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},      {1969, 12, 31, -1},    {2000, 2, 29, 11016},   {2000, 3, 1, 11017},
        {1900, 3, 1, -25508}, {2024, 12, 31, 20088}, {0, 1, 1, -719528},     {-1, 12, 31, -719529},
        {1600, 2, 29, -135081},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
        Date d = civil_from_days(c.days);
        EXPECT_EQ(d.year, c.year) << c.days;
        EXPECT_EQ(d.month, c.month) << c.days;
        EXPECT_EQ(d.day, c.day) << c.days;
    }
}

TEST(CivilDate, EveryDayOfFourCenturiesRoundTripsInOrder) {
    std::int64_t expected = days_from_civil(-200, 1, 1);
    for (std::int64_t y = -200; y < 200; ++y)
        for (unsigned m = 1; m <= 12; ++m)
            for (unsigned d = 1; d <= days_in_month(y, m); ++d, ++expected) {
                // The expected number grows by one per calendar day, so a gap, a repeat or a wrong
                // month length stops the test at the first bad date.
                ASSERT_EQ(days_from_civil(y, m, d), expected) << y << "-" << m << "-" << d;
                Date back = civil_from_days(expected);
                ASSERT_TRUE(back.year == y && back.month == m && back.day == d) << expected;
            }
    // A century year is a leap year only when 400 divides it: 1900 has 28 days in February, 2000
    // has 29.
    EXPECT_EQ(days_in_month(1900, 2), 28u);
    EXPECT_EQ(days_in_month(2000, 2), 29u);
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(2023, 2), 28u);
}

}  // namespace
}  // namespace tessaro::civil
