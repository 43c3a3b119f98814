// The approved requests of a day: which requests touch a date, in which order, and how approved
// overtime is shared out over the days it spans.
#include <gtest/gtest.h>

#include <limits>

#include "ta_punches/attendance_fixture.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/recompute/approved_requests.hpp"

namespace tessaro::ta {
namespace {

// Each test files its employees and requests under an organisation number of its own, so rows
// never mix between tests. request() stores a row, load() runs the loader under test for one
// employee and one date, and local() gives the timestamps to compare with. The last test calls the
// sharing function directly and needs no database.
class ApprovedRequests : public testing::AttendanceDatabase {
protected:
    // Start and end are local wall-clock text; the appended +08 fixes the instant whatever the
    // session time zone is. The hours travel as quoted text, which lets the tests store NaN,
    // Infinity and 1e30 in the column.
    static void request(int org, int user, const std::string& type, const std::string& start, const std::string& end,
                        const std::string& work_date, const std::string& hours = "0",
                        const std::string& status = "approved", const std::string& sub_type = "") {
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, sub_type, start_at, end_at, "
             "work_date, duration_hours, status) VALUES (" +
             std::to_string(org) + ", " + std::to_string(user) + ", '" + type + "', '" + sub_type + "', '" + start +
             "+08', '" + end + "+08', '" + work_date + "', '" + hours + "', '" + status + "')");
    }

    // A failed load is recorded as a test failure and then read as an empty day, so the checks
    // after it still run without touching a missing value.
    static ApprovedRequestsOfDay load(int org, int user, const std::string& date) {
        auto r = load_approved_requests_for_day(pool(), org, user, date);
        EXPECT_TRUE(r.has_value());
        return r ? *r : ApprovedRequestsOfDay{};
    }

    // The minute counts from local midnight: 540 is 09:00 and 1080 is 18:00. The date must be
    // valid, as the result is dereferenced unchecked.
    static std::int64_t local(const std::string& date, int minute) { return *date_minute_to_timestamp(date, minute); }
};

TEST_F(ApprovedRequests, OnlyApprovedExcusesAndOvertimeCount) {
    constexpr int org = 201;
    employee({.org_num = org, .id = 20101});
    employee({.org_num = org, .id = 20102});
    for (const char* status : {"pending", "rejected", "cancelled"})
        request(org, 20101, "leave", "2024-03-04 09:00", "2024-03-04 18:00", "2024-03-04", "8", status);
    // This one is approved, but a makeup request is neither an excuse nor overtime, so it must
    // leave both results empty.
    request(org, 20101, "makeup", "2024-03-04 09:00", "2024-03-04 09:00", "2024-03-04");
    request(org + 1, 20101, "leave", "2024-03-04 09:00", "2024-03-04 18:00", "2024-03-04");  // another organisation
    auto r = load(org, 20101, "2024-03-04");
    EXPECT_TRUE(r.excuses.empty());
    EXPECT_EQ(r.approved_overtime_minutes, 0);
    EXPECT_TRUE(load(org, 20102, "2024-03-04").excuses.empty());
}

TEST_F(ApprovedRequests, ARequestTouchesEveryLocalDateItSpans) {
    constexpr int org = 211;
    employee({.org_num = org, .id = 21101});
    // The work date lies one day after the end, so 2024-03-06 can match only through it, while the
    // three days before match through the span.
    request(org, 21101, "leave", "2024-03-03 09:00", "2024-03-05 18:00", "2024-03-06", "24", "approved", "年假");
    for (const char* date : {"2024-03-03", "2024-03-04", "2024-03-05", "2024-03-06"}) {
        auto r = load(org, 21101, date);
        ASSERT_EQ(r.excuses.size(), 1u) << date;
        EXPECT_EQ(r.excuses[0].request_type, "leave");
        EXPECT_EQ(r.excuses[0].sub_type, "年假");
        // The excuse keeps the full span of the request on every date it touches; it is not
        // clipped to the day asked for.
        EXPECT_EQ(r.excuses[0].start_at, local("2024-03-03", 540));
        EXPECT_EQ(r.excuses[0].end_at, local("2024-03-05", 1080));
    }
    EXPECT_TRUE(load(org, 21101, "2024-03-02").excuses.empty());
    EXPECT_TRUE(load(org, 21101, "2024-03-07").excuses.empty());
    // Local dates, not UTC ones: 2024-03-03 00:30 local is still 2024-03-02 in UTC.
    employee({.org_num = org, .id = 21102});
    // In UTC this whole trip lies on 2024-03-02, from 16:30 to 22:00. The work date is kept off
    // both dates asked for below, so the span alone decides.
    request(org, 21102, "trip", "2024-03-03 00:30", "2024-03-03 06:00", "2024-03-01");
    EXPECT_EQ(load(org, 21102, "2024-03-03").excuses.size(), 1u);
    EXPECT_TRUE(load(org, 21102, "2024-03-02").excuses.empty());
}

TEST_F(ApprovedRequests, NewestFirstAndAnEndBeforeTheStartIsTheStart) {
    constexpr int org = 221;
    employee({.org_num = org, .id = 22101});
    request(org, 22101, "field", "2024-03-04 09:00", "2024-03-04 10:00", "2024-03-04");
    request(org, 22101, "leave", "2024-03-04 14:00", "2024-03-04 18:00", "2024-03-04");
    request(org, 22101, "trip", "2024-03-06 09:00", "2024-03-05 10:00", "2024-03-04");
    auto r = load(org, 22101, "2024-03-04");
    ASSERT_EQ(r.excuses.size(), 3u);
    // Descending start times give trip, leave, field, which here is also the reverse of the order
    // of insertion.
    EXPECT_EQ(r.excuses[0].request_type, "trip");
    EXPECT_EQ(r.excuses[0].end_at, r.excuses[0].start_at);
    EXPECT_EQ(r.excuses[1].request_type, "leave");
    EXPECT_EQ(r.excuses[2].request_type, "field");
    // The trip starts on 2024-03-06, yet that date does not find it: matching works with the
    // stored end, and the end is raised to the start only in the returned excuse.
    for (const char* date : {"2024-03-05", "2024-03-06"})  // found only through its work date
        EXPECT_TRUE(load(org, 22101, date).excuses.empty()) << date;
}

TEST_F(ApprovedRequests, OvertimeIsSharedOverItsDays) {
    constexpr int org = 231;
    employee({.org_num = org, .id = 23101});
    employee({.org_num = org, .id = 23102});
    employee({.org_num = org, .id = 23103});
    request(org, 23101, "overtime", "2024-03-04 18:00", "2024-03-04 21:00", "2024-03-04", "3");
    request(org, 23101, "overtime", "2024-03-04 21:00", "2024-03-04 21:00", "2024-03-04", "0.025");
    // The share goes by dates touched, not by hours worked on each: 180 minutes over two dates is
    // 90 each, though only 30 minutes lie past midnight.
    request(org, 23102, "overtime", "2024-03-04 18:00", "2024-03-05 00:30", "2024-03-04", "3");
    // Half an hour over three dates is 10 minutes a day. The negative and NaN requests below must
    // add nothing to it.
    request(org, 23103, "overtime", "2024-03-04 08:00", "2024-03-06 08:00", "2024-03-04", "0.5");
    request(org, 23103, "overtime", "2024-03-04 08:00", "2024-03-04 09:00", "2024-03-04", "-2");
    request(org, 23103, "overtime", "2024-03-04 08:00", "2024-03-04 09:00", "2024-03-04", "NaN");
    EXPECT_EQ(load(org, 23101, "2024-03-04").approved_overtime_minutes, 182);  // 180 and 1.5 rounded up to 2
    EXPECT_EQ(load(org, 23102, "2024-03-04").approved_overtime_minutes, 90);
    EXPECT_EQ(load(org, 23102, "2024-03-05").approved_overtime_minutes, 90);
    EXPECT_EQ(load(org, 23103, "2024-03-04").approved_overtime_minutes, 10);
    EXPECT_EQ(load(org, 23103, "2024-03-06").approved_overtime_minutes, 10);
    EXPECT_TRUE(load(org, 23101, "2024-03-04").excuses.empty());
}

TEST_F(ApprovedRequests, EnormousOvertimeSaturates) {
    constexpr int org = 241;
    employee({.org_num = org, .id = 24101});
    request(org, 24101, "overtime", "2024-03-04 18:00", "2024-03-04 21:00", "2024-03-04", "1e30");
    request(org, 24101, "overtime", "2024-03-04 18:00", "2024-03-04 21:00", "2024-03-04", "Infinity");
    // Both requests exceed the range on their own, so the sum has to saturate as well instead of
    // wrapping to a negative number.
    EXPECT_EQ(load(org, 24101, "2024-03-04").approved_overtime_minutes, std::numeric_limits<std::int32_t>::max());
}

TEST(OvertimeShare, SinglePrecisionRoundsHalvesAwayFromZero) {
    std::int64_t start = 1709546400;  // 2024-03-04 18:00 local
    EXPECT_EQ(overtime_minutes_per_day(3.0f, start, start + 3 * 3600), 180);
    EXPECT_EQ(overtime_minutes_per_day(0.025f, start, start), 2);
    // Two days later at the same hour touches three dates, so 30 minutes become 10 a day.
    EXPECT_EQ(overtime_minutes_per_day(0.5f, start, start + 2 * 86400), 10);
    EXPECT_EQ(overtime_minutes_per_day(3.0f, start, start + 6 * 3600 + 1800), 90);
    EXPECT_EQ(overtime_minutes_per_day(3.0f, start, start - 86400), 180);  // an end before the start is one day
    EXPECT_EQ(overtime_minutes_per_day(-1.0f, start, start), 0);
    // The product 2147483760 is not a single-precision value and rounds to 2^31, one more than the
    // result may hold, so it is capped. The next case gives exactly 2^31 - 128, the largest float
    // below that limit, and passes unchanged.
    EXPECT_EQ(overtime_minutes_per_day(35791396.0f, start, start), 2147483647);  // reaches 2^31
    EXPECT_EQ(overtime_minutes_per_day(35791392.0f, start, start), 2147483520);
}

}  // namespace
}  // namespace tessaro::ta
