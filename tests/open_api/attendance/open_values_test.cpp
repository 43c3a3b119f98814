// The pure rules of the open attendance routes: the holiday list's year prefix, the shift list's
// clock labels, the strict roster and holiday date, and how a pushed punch's direction and source
// are worked out from the item and its terminal.
#include <gtest/gtest.h>

#include "open_api/attendance/holidays.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/attendance/punches.hpp"
#include "open_api/attendance/shifts.hpp"

namespace tessaro::open_api::attendance {
namespace {

TEST(OpenAttendanceValues, YearPrefixesArePaddedToFourCharacters) {
    const std::pair<int, const char*> cases[] = {{2025, "2025-"}, {99, "0099-"}, {12345, "12345-"}, {-5, "-005-"}, {0, "0000-"}};
    for (auto [year, prefix] : cases) EXPECT_EQ(holiday_year_prefix(year), prefix) << year;
}

TEST(OpenAttendanceValues, MinuteLabelsWrapIntoTheDay) {
    const std::pair<int, const char*> cases[] = {{0, "00:00"}, {540, "09:00"}, {1439, "23:59"}, {1500, "01:00"}, {-60, "23:00"}};
    for (auto [minute, label] : cases) EXPECT_EQ(minute_label(minute), label) << minute;
}

TEST(OpenAttendanceValues, DatesMustBeWrittenInFull) {
    for (const char* good : {"2026-01-01", "2024-02-29"}) EXPECT_TRUE(is_ymd_date(good)) << good;
    for (const char* bad : {"2025-02-29", "2026-1-01", "2026/01/01", "20260101", "2026-01-01x", "", "２０２６-01-01"})
        EXPECT_FALSE(is_ymd_date(bad)) << bad;
}

TEST(OpenAttendanceValues, DirectionsAndSourcesFollowTheItemThenTheTerminal) {
    struct Case {
        const char* type;
        const char* device_direction;
        const char* expected;
    };
    const Case directions[] = {{" Enter ", "both", "in"}, {"EXIT", "in", "out"}, {"Field", "", "field"},
                               {"auto", "in", "in"},       {"", "out", "out"},   {"face", "OUT", "auto"},
                               {"auto", "both", "auto"}};
    for (const Case& c : directions) EXPECT_EQ(open_punch_direction(c.type, c.device_direction), c.expected) << c.type;
    EXPECT_EQ(open_punch_source("wecom", "hikvision"), "wecom");
    EXPECT_EQ(open_punch_source("WeCom", "hikvision"), "hikvision");
    EXPECT_EQ(open_punch_source("open_api", "hikvision"), "hikvision");
    EXPECT_EQ(open_punch_source("web", ""), "open_api");
    EXPECT_EQ(open_punch_source(" oa", ""), "open_api");
}

}  // namespace
}  // namespace tessaro::open_api::attendance
