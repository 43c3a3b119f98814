// The shared attendance value helpers: local dates read from a fixed clock (today at UTC+8, week
// boundaries), the roster window, id lists, CSV fields, colour words and department member counts.
#include <gtest/gtest.h>

#include <chrono>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {
namespace {

using namespace std::chrono;

// The moment of a UTC clock time on a date.
std::int64_t utc(const std::string& date, int hour, int minute = 0) {
    // The parsed date is a count of days since 1970-01-01, so multiplying by 86400 gives midnight
    // UTC with no time zone applied. The date must be valid, since the result is dereferenced
    // unchecked.
    return *parse_work_date(date) * 86400 + hour * 3600 + minute * 60;
}

std::string ymd(LocalDate d) { return format_ymd(d); }

TEST(AttendanceValues, TodayIsTheLocalDateOfTheClock) {
    // 15:59 UTC is 23:59 at UTC+8, the last minute of the same local date. One minute later the
    // local date changes while the UTC date stays.
    FixedClock clock(utc("2025-06-03", 15, 59));
    EXPECT_EQ(ymd(today_local_date(clock)), "2025-06-03");
    clock.set(utc("2025-06-03", 16, 0));
    EXPECT_EQ(ymd(today_local_date(clock)), "2025-06-04") << "16:00 UTC is midnight at UTC+8";
    clock.set(utc("2024-12-31", 23, 30));
    // 23:30 UTC on the last day of December is 07:30 local on the first of January, so day, month
    // and year all move on.
    EXPECT_EQ(ymd(today_local_date(clock)), "2025-01-01");
    EXPECT_EQ(ymd(today_local_date(system_clock())), local_date_text(unix_now()));
}

TEST(AttendanceValues, TheDateReaderTakesOnlyRealDatesOfItsForm) {
    struct Case {
        const char* text;
        const char* date;  // "" for none
    };
    // Outer white space, tabs and U+3000 included, is dropped, and month and day may have one
    // digit. Signs, a five-digit year, a three-digit month and trailing text are refused. A short
    // year is taken as written: "99" is year 99, not 1999.
    const Case cases[] = {
        {"2025-06-02", "2025-06-02"},  {" \t2025-06-02\u3000", "2025-06-02"}, {"2025-6-2", "2025-06-02"},
        {"2024-02-29", "2024-02-29"},  {"2025-02-29", ""},                   {"2025-02-30", ""},
        {"2025-13-01", ""},            {"2025-00-10", ""},                   {"2025-06-02 08:00", ""},
        {"2025/06/02", ""},            {"+2025-06-02", ""},                  {"-2025-06-02", ""},
        {"12025-06-02", ""},           {"2025-006-02", ""},                  {"", ""},
        {"99-1-1", "0099-01-01"},
    };
    for (const auto& c : cases) {
        auto d = parse_ymd_date(c.text);
        EXPECT_EQ(d ? ymd(*d) : std::string(), c.date) << "[" << c.text << "]";
    }
}

TEST(AttendanceValues, TheRosterWindowFallsBackToTheWeekAndIsCut) {
    // 02:00 UTC is 10:00 local on Wednesday 4 June 2025, so the week in the cases below begins on
    // Monday 2 June.
    FixedClock wednesday(utc("2025-06-04", 2));
    struct Case {
        std::optional<std::string_view> from, to;
        const char* first;
        const char* last;
        std::size_t days;
    };
    // A missing, empty or impossible first date becomes the Monday of the current week. A missing
    // last date makes 14 days, and a last date before the first makes 7. Longer ranges are cut to
    // 63 days: 1 January plus 62 days is 4 March. Equal dates are a valid window of one day.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "2025-06-02", "2025-06-15", 14},
        {"2025-06-10", std::nullopt, "2025-06-10", "2025-06-23", 14},
        {"2025-06-10", "2025-06-01", "2025-06-10", "2025-06-16", 7},
        {"2025-01-01", "2025-12-31", "2025-01-01", "2025-03-04", 63},
        {"2025-02-30", std::nullopt, "2025-06-02", "2025-06-15", 14},
        {"", " 2025-06-03 ", "2025-06-02", "2025-06-03", 2},
        {"2025-06-10", "2025-06-10", "2025-06-10", "2025-06-10", 1},
    };
    for (const auto& c : cases) {
        RosterDates w = resolve_roster_dates(c.from, c.to, wednesday);
        EXPECT_EQ(ymd(w.from), c.first);
        EXPECT_EQ(ymd(w.to), c.last);
        // A fatal check, because front() and back() below are undefined on an empty list.
        ASSERT_EQ(w.dates.size(), c.days);
        EXPECT_EQ(w.dates.front(), c.first);
        EXPECT_EQ(w.dates.back(), c.last);
    }
    // 23:30 UTC on Tuesday is already Wednesday locally; on a Sunday the week began six days before.
    EXPECT_EQ(ymd(resolve_roster_dates({}, {}, FixedClock(utc("2025-06-03", 23, 30))).from), "2025-06-02");
    // 10:00 UTC is still Sunday evening locally and belongs to the week of 2 June. At 16:00 UTC,
    // in the next line, it is Monday 9 June locally and a new week starts.
    EXPECT_EQ(ymd(resolve_roster_dates({}, {}, FixedClock(utc("2025-06-08", 10))).from), "2025-06-02");
    EXPECT_EQ(ymd(resolve_roster_dates({}, {}, FixedClock(utc("2025-06-08", 16))).from), "2025-06-09");
    auto dates = resolve_roster_dates("2024-02-27", "2024-03-02", wednesday).dates;
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02"}));
}

TEST(AttendanceValues, IdListsKeepPositiveIdsInTheirOrder) {
    // Commas and white space both separate. Words that are no number, zero and negatives are
    // skipped without failing the whole list, and the repeated 3 stays.
    EXPECT_EQ(parse_roster_id_list("3, 5 x 0 -2 7 3"), (std::vector<std::int32_t>{3, 5, 7, 3}));
    // The full-width comma does not separate, so the whole text is one word that is no number. The
    // literal is split in two because the hex escape \x8C would otherwise take the 6 as a further
    // digit.
    EXPECT_EQ(parse_roster_id_list("5\xEF\xBC\x8C" "6"), (std::vector<std::int32_t>{})) << "a full-width comma";
    // 2147483647 is the largest 32-bit id; the next number is dropped, not wrapped to a negative.
    // One plus sign is accepted, two are not.
    EXPECT_EQ(parse_roster_id_list("2147483647,2147483648,+8,++9,\u30009\u3000"),
              (std::vector<std::int32_t>{2147483647, 8, 9}));
    EXPECT_EQ(parse_roster_id_list(",,\t,"), (std::vector<std::int32_t>{}));
    EXPECT_EQ(parse_roster_id_list(std::nullopt), (std::vector<std::int32_t>{}));
}

TEST(AttendanceValues, ColourWordsFallBackToInfo) {
    EXPECT_EQ(normalize_color_token(" warning\t"), "warning");
    for (const char* word : {"danger", "violet", "success", "warning", "neutral"}) EXPECT_EQ(normalize_color_token(word), word);
    // The match is exact and case-sensitive once the outer white space is gone, so "Warning" and
    // "danger!" are unknown words.
    for (const char* word : {"Warning", "info", "", "blue", "danger!"}) EXPECT_EQ(normalize_color_token(word), "info");
    EXPECT_EQ(default_group_timezone(), "Asia/Shanghai");
    EXPECT_EQ(default_auto(), "auto");
}

TEST(AttendanceValues, DepartmentCountsStopTwentyFourLevelsDown) {
    std::unordered_map<std::int32_t, std::int64_t> members;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    // Builds a single chain from 1 to 30 with one member per department, so a count equals the
    // number of departments visited.
    for (int d = 1; d <= 30; ++d) {
        members[d] = 1;
        if (d < 30) children[d] = {d + 1};
    }
    // From 1 the walk takes the start and 24 levels below it, 25 in all. From 10 the chain ends at
    // 30, before the limit, which gives 21. An unknown department counts 0.
    EXPECT_EQ(count_department_members(1, members, children), 25);
    EXPECT_EQ(count_department_members(10, members, children), 21);
    EXPECT_EQ(count_department_members(99, members, children), 0);

    // A cycle ends at the same depth; siblings add up.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> cycle{{1, {2}}, {2, {1}}};
    // Visited departments are not remembered: the walk alternates between 1 and 2 and counts them
    // 13 and 12 times. Only the depth limit ends it.
    EXPECT_EQ(count_department_members(1, {{1, 1}, {2, 1}}, cycle), 25);
    EXPECT_EQ(count_department_members(1, {{1, 2}, {2, 3}, {3, 4}}, {{1, {2, 3}}}), 9);
}

}  // namespace
}  // namespace tessaro::ta
