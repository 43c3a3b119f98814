// The pure pieces of requests and reports: the request's time of day, the report calendar (days,
// governing group, rest days) and the report range's dates and refusals at a chosen moment.
#include <gtest/gtest.h>

#include "ta_punches/reports/report_calendar.hpp"
#include "ta_punches/reports/report_range.hpp"
#include "ta_punches/requests/request_times.hpp"

namespace tessaro::ta {
namespace {

// The parse result is dereferenced unchecked, so only text that parses may be passed here.
LocalDate day(const char* text) { return *parse_ymd_date(text); }

TEST(RequestTimes, TheTimeOfDayIsReadAtUtcPlusEightAndOutOfRangeTimesAreRefused) {
    const LocalDate d = day("2024-03-05");
    // 1709596800 is midnight UTC of that date; taking off 28800 seconds (8 hours) gives the
    // earlier moment at which the day begins at UTC+8.
    const std::int64_t midnight = 1709596800 - 28800;  // 2024-03-05 00:00 at UTC+8
    struct Case {
        const char* text;
        // Minutes after local midnight, or nullopt where the text must be refused.
        std::optional<std::int64_t> minutes;
    };
    // Outer blanks, a plus sign and trailing seconds are tolerated, and a missing minute part
    // means :00, so " 8 " gives 480. A blank before the colon, a minus sign or a colon with
    // nothing after it is refused.
    const Case cases[] = {
        {"08:30", 510}, {" 8 ", 480}, {"", 540}, {"+9:05", 545}, {"9:30:15", 570}, {"23:59", 1439},
        {"25:75", std::nullopt}, {"x:30", std::nullopt}, {"24:00", std::nullopt}, {"9:60", std::nullopt},
        {"9 :30", std::nullopt}, {"-1:00", std::nullopt}, {"9:", std::nullopt},
    };
    for (const Case& c : cases) {
        // The last argument is the hour taken for empty text: 9 * 60 gives the 540 of the "" case.
        auto t = parse_hh_mm(d, c.text, 9);
        if (!c.minutes) {
            EXPECT_FALSE(t) << c.text;
        } else {
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(*t, midnight + *c.minutes * 60) << c.text;
        }
    }
}

TEST(ReportCalendar, DaysRunAcrossMonthYearAndLeapDay) {
    // Both ends count: 1 day of December, 31 of January, 29 of February and 1 of March make 62.
    // Index 0 is 31 December, so index 60 is 29 February.
    auto days = list_report_days(day("2023-12-31"), day("2024-03-01"));
    ASSERT_EQ(days.size(), 62u);
    EXPECT_EQ(days.front().date, "2023-12-31");
    // Weekdays run from 1 for Monday to 7 for Sunday.
    EXPECT_EQ(days.front().weekday, 7u);
    EXPECT_EQ(days[60].date, "2024-02-29");
    EXPECT_EQ(days[60].weekday, 4u);
    EXPECT_EQ(days.back().weekday, 5u);
    EXPECT_EQ(list_report_days(day("2024-01-02"), day("2024-01-02")).size(), 1u);
    // A reversed range yields an empty list, not an error.
    EXPECT_TRUE(list_report_days(day("2024-01-03"), day("2024-01-02")).empty());
}

TEST(ReportCalendar, TheGroupListingTheEmployeeWinsThenTheDepartmentThenTheCatchAll) {
    // Group 2 names neither users nor departments, which makes it the catch-all. Group 3 names
    // only user 99 and must not serve as one.
    std::vector<ReportGroup> groups(4);
    groups[0].department_ids = {5};
    groups[1].user_ids = {7};
    groups[3].user_ids = {99};
    // User 7 also belongs to department 5, so group 0 matches too and stands earlier; the user
    // listing still wins.
    EXPECT_EQ(select_report_group(groups, 7, 5), &groups[1]);
    EXPECT_EQ(select_report_group(groups, 8, 5), &groups[0]);
    EXPECT_EQ(select_report_group(groups, 8, 6), &groups[2]);
    // With the catch-all gone, the groups left all name somebody else, so the answer is null.
    groups.erase(groups.begin() + 2);
    EXPECT_EQ(select_report_group(groups, 8, 6), nullptr);
}

TEST(ReportCalendar, RestDaysByRosterHolidayAndGroup) {
    ReportGroup six_days;
    six_days.workdays = {1, 2, 3, 4, 5, 6};
    ReportGroup works_holidays;
    works_holidays.workdays = {1, 2, 3, 4, 5};
    works_holidays.skip_holidays = false;
    // Left as constructed, it behaves in the cases below like no group at all: Saturday rests,
    // Monday works.
    ReportGroup empty_week;
    struct Case {
        const char* what;
        // True is a rostered rest and false rostered work, and either overrides holiday and
        // weekday; nullopt leaves the decision to the other inputs.
        std::optional<bool> roster;
        const char* kind;
        std::uint32_t weekday;
        const ReportGroup* group;
        bool rest;
    };
    const Case cases[] = {
        {"roster work on a holiday Sunday", false, "holiday", 7, nullptr, false},
        {"roster rest on a Wednesday", true, "", 3, nullptr, true},
        {"no group, Friday", std::nullopt, "", 5, nullptr, false},
        {"no group, Saturday", std::nullopt, "", 6, nullptr, true},
        {"no group, holiday Tuesday", std::nullopt, "holiday", 2, nullptr, true},
        {"no group, make-up Saturday", std::nullopt, "workday_override", 6, nullptr, false},
        {"six-day group, Saturday", std::nullopt, "", 6, &six_days, false},
        {"six-day group, Sunday", std::nullopt, "", 7, &six_days, true},
        {"empty week, Saturday", std::nullopt, "", 6, &empty_week, true},
        {"empty week, Monday", std::nullopt, "", 1, &empty_week, false},
        {"group working holidays, holiday Monday", std::nullopt, "holiday", 1, &works_holidays, false},
        {"group working holidays, holiday Sunday", std::nullopt, "holiday", 7, &works_holidays, true},
        {"make-up outside the workdays", std::nullopt, "workday_override", 7, &six_days, false},
        {"kind in capitals counts as none", std::nullopt, "Holiday", 2, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_rest_day_with(c.roster, c.kind, c.weekday, c.group), c.rest) << c.what;
}

TEST(ReportRange, DefaultsAndRefusalsAtAChosenMoment) {
    FixedClock clock(1716194400);  // 2024-05-20 16:40 at UTC+8
    auto d = parse_report_dates(std::nullopt, std::nullopt, 62, clock);
    ASSERT_TRUE(d);
    EXPECT_EQ(format_ymd(d->from), "2024-05-01");
    EXPECT_EQ(format_ymd(d->to), "2024-05-20");
    // The clock reads 07:30 on 1 June at UTC+8, so the first of the month and today are the same
    // day.
    clock.set(1717198200);  // 23:30 UTC on 2024-05-31: already June at UTC+8
    // A blank start date counts as absent.
    d = parse_report_dates(std::string(" "), std::nullopt, 62, clock);
    ASSERT_TRUE(d);
    EXPECT_EQ(format_ymd(d->from), "2024-06-01");
    EXPECT_EQ(format_ymd(d->to), "2024-06-01");

    // The clock is captured by reference and still stands at 1 June, which is the default end date
    // in these calls.
    auto message = [&](std::optional<std::string> from, std::optional<std::string> to, int limit) {
        auto r = parse_report_dates(from, to, limit, clock);
        if (r) return std::string("ok");
        return std::string(std::get<ApiError>(r.error().value).message);
    };
    EXPECT_EQ(message(" 2024-05-03 ", "2024-05-04", 62), "ok");
    // The limit applies to the difference between the dates, not to the days listed: 1 January to
    // 3 March is 62 apart and passes, though it covers 63 days.
    EXPECT_EQ(message("2024-01-01", "2024-03-03", 62), "ok");
    EXPECT_EQ(message("2024-01-01", "2024-03-04", 62), "该明细报表跨度不能超过 62 天，请缩小日期范围");
    EXPECT_EQ(message("2024-01-01", "2025-01-01", 366), "ok");
    EXPECT_EQ(message("2024-01-01", "2025-01-02", 366), "单次报表查询跨度不能超过 366 天");
    // Both dates are bad here, and the start date is the one reported.
    EXPECT_EQ(message("bad", "worse", 62), "起始日期格式无效，请使用 YYYY-MM-DD");
    EXPECT_EQ(message("2024-01-01", "2024-02-30", 62), "截止日期格式无效，请使用 YYYY-MM-DD");
    // The end defaults to 1 June, one day before this start.
    EXPECT_EQ(message("2024-06-02", std::nullopt, 62), "起始日期不能晚于截止日期");
}

}  // namespace
}  // namespace tessaro::ta
