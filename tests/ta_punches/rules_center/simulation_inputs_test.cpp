// The pure parts of the rule simulation: simulated times (the next-day mark, lenient seconds, strict
// hours and minutes), the made-up punches and absences, the clamped overrides and the differing figures.
#include <gtest/gtest.h>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/rules_center/simulation_inputs.hpp"

namespace tessaro::ta {
namespace {

// Expected timestamp of a local time on a date. The optional is dereferenced unchecked, so the
// date must be a real one; hours and minutes go in as minutes of the day and the seconds are added
// afterwards.
std::int64_t local(const std::string& date, int h, int m, int s = 0) {
    return *date_minute_to_timestamp(date, h * 60 + m) + s;
}

TEST(SimulatedTime, ReadsTimesOfTheWorkDateAndTheNextDay) {
    struct Case {
        const char* time;
        std::optional<std::int64_t> at;
    };
    const std::string d = "2024-06-03";
    // The next-day mark is cut off first, with or without a blank: "+101:30" is "+1" and "01:30",
    // and "+10:30" is "+1" and "0:30". "+08:30" has no such mark, so its plus is just the sign of
    // the hour. Unreadable seconds count as 0 and a fourth part is ignored, but readable seconds
    // of 60 reject the time. 4294967296 is 2^32 and would wrap to hour 0 in 32 bits, so it must be
    // refused.
    const Case cases[] = {
        {"08:30:15", local(d, 8, 30, 15)},
        {"8:5", local(d, 8, 5)},
        {" 08:30 ", local(d, 8, 30)},
        {"08:30:xx", local(d, 8, 30)},
        {"08:30:", local(d, 8, 30)},
        {"08:30:15:99", local(d, 8, 30, 15)},
        {"+08:30", local(d, 8, 30)},
        {"+1 01:30", local("2024-06-04", 1, 30)},
        {"+1  01:30", local("2024-06-04", 1, 30)},
        {"+101:30", local("2024-06-04", 1, 30)},
        {"+10:30", local("2024-06-04", 0, 30)},
        {"+1 23:59:59", local("2024-06-04", 23, 59, 59)},
        {"23:59:59", local(d, 23, 59, 59)},
        {"24:00", std::nullopt},
        {"25:00", std::nullopt},
        {"08:60", std::nullopt},
        {"08:30:60", std::nullopt},
        {"08", std::nullopt},
        {"", std::nullopt},
        {"-1:00", std::nullopt},
        {"++8:00", std::nullopt},
        {"8 :00", std::nullopt},
        {":30", std::nullopt},
        {"4294967296:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_simulated_time(d, c.time), c.at) << "[" << c.time << "]";
    // The work date may have blanks around it and lack leading zeros, but it must exist: June has
    // 30 days, so the 31st gives no time rather than 1 July.
    EXPECT_EQ(parse_simulated_time(" 2024-6-3 ", "08:00"), local(d, 8, 0));
    EXPECT_EQ(parse_simulated_time("2024-06-31", "08:00"), std::nullopt);
    // The next-day mark follows the calendar across the end of a year.
    EXPECT_EQ(parse_simulated_time("2024-12-31", "+1 00:00"), local("2025-01-01", 0, 0));
}

TEST(SimulatedInputs, DropUnreadableTimesAndKeepThePositionsAsIds) {
    // The second punch has minute 60 and is dropped. The rest keep their one-based places in the
    // request as ids, so 1, 3, 4, 5 and not 1 to 4, and a result can still be traced to the row
    // that was sent.
    std::vector<SimPunchInput> punches{{"08:55", " IN ", ""},
                                       {"08:60", "in", ""},
                                       {"12:00", "out", ""},
                                       {"13:00", "OUT", ""},
                                       {"18:05", " out", "  东门  "}};
    std::vector<SimExcuseInput> excuses{{" Leave ", " 事假 ", "10:00", "11:00"},
                                        {"trip", "", "bad", "11:00"},
                                        {"FIELD", "", "16:00", "15:00"}};
    SimulatedInputs in = build_simulated_inputs("2024-06-03", punches, excuses);
    ASSERT_EQ(in.punches.size(), 4u);
    std::vector<std::int64_t> ids;
    for (const auto& p : in.punches) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 4, 5}));
    EXPECT_EQ(in.punches[0].punch_type, "in");
    // The default name is the exit device only for a type sent exactly as "out". " IN " and "OUT"
    // both get the entry name, although the stored type is trimmed and lower-cased.
    EXPECT_EQ(in.punches[0].device_name, "入口模拟设备");
    EXPECT_EQ(in.punches[1].device_name, "出口模拟设备");
    EXPECT_EQ(in.punches[2].punch_type, "out");
    EXPECT_EQ(in.punches[2].device_name, "入口模拟设备") << "the default name reads the type as sent";
    EXPECT_EQ(in.punches[3].device_name, "东门");
    EXPECT_EQ(in.punches[0].source_type, "simulator");
    EXPECT_FALSE(in.punches[0].device_id.has_value());
    EXPECT_EQ(in.punches[0].ts, local("2024-06-03", 8, 55));

    // An excuse is dropped when one of its times cannot be read, here the start "bad". The order
    // of start and end is not checked.
    ASSERT_EQ(in.excuses.size(), 2u);
    EXPECT_EQ(in.excuses[0].request_type, "leave");
    EXPECT_EQ(in.excuses[0].sub_type, "事假");
    EXPECT_EQ(in.excuses[1].request_type, "field");
    EXPECT_GT(in.excuses[1].start_at, in.excuses[1].end_at) << "an end before the start is passed on as it is";
}

// An override holds optional settings: an unset one leaves the stored rule alone, a set one is
// clamped to its range before it replaces the value.
TEST(SimulatedOverrides, AreClampedAndLeaveAbsentSettingsAlone) {
    AttendanceRule stored;
    stored.shift_name = "早班";
    stored.absent_review_mode = "review";
    ShiftOverride none;
    AttendanceRule same = apply_shift_override(stored, none);
    EXPECT_EQ(same.shift_name, "早班");
    EXPECT_EQ(same.absent_review_mode, "review");
    EXPECT_EQ(same.start_minute, stored.start_minute);

    // Each value lies outside its range, to show the bound it falls to: the start -5 becomes 0 and
    // the end 2000 becomes 1439, the last minute of a day. The absence line has a minimum of 1,
    // not 0. Minimum work stops at 1440, the break at 360 and the late grace at 240. "Review" is
    // not the exact word, so it gives "auto" even though "review" was stored.
    ShiftOverride o;
    o.start_minute = -5;
    o.end_minute = 2000;
    o.absent_after_minutes = 0;
    o.min_work_minutes = 2000;
    o.break_minutes = 400;
    o.grace_late_minutes = 241;
    o.auto_overtime_after_minutes = -1;
    o.absent_review_mode = "Review";
    o.is_rest_day = true;
    AttendanceRule r = apply_shift_override(stored, o);
    EXPECT_EQ(r.start_minute, 0);
    EXPECT_EQ(r.end_minute, 1439);
    EXPECT_EQ(r.absent_after_minutes, 1);
    EXPECT_EQ(r.min_work_minutes, 1440);
    EXPECT_EQ(r.break_minutes, 360);
    EXPECT_EQ(r.grace_late_minutes, 240);
    EXPECT_EQ(r.auto_overtime_after_minutes, 0);
    EXPECT_EQ(r.absent_review_mode, "auto");
    EXPECT_TRUE(r.is_rest_day);
    EXPECT_EQ(r.shift_name, "早班");

    AwayPolicy p;
    // The override has no value for the notified users, so the list must come through unchanged.
    p.notify_admin_user_ids = {7};
    PolicyOverride po;
    po.bounce_ignore_seconds = 900;
    po.threshold_minutes = -3;
    po.daily_threshold_minutes = 1000;
    po.lunch_end_minute = 1500;
    // Modes are matched by case: the upper-case spelling falls back to "span", the lower-case one
    // further down is accepted.
    po.work_hours_mode = "PRESENCE_SUM";
    AwayPolicy d = apply_policy_override(p, po);
    EXPECT_EQ(d.bounce_ignore_seconds, 600);
    EXPECT_EQ(d.threshold_minutes, 0);
    EXPECT_EQ(d.daily_threshold_minutes, 960);
    EXPECT_EQ(d.lunch_end_minute, 1439);
    EXPECT_EQ(d.work_hours_mode, "span");
    EXPECT_EQ(d.notify_admin_user_ids, std::vector<std::int32_t>{7});
    po.work_hours_mode = "presence_sum";
    EXPECT_EQ(apply_policy_override(p, po).work_hours_mode, "presence_sum");
}

TEST(SimulatedDiff, ListsTheFiguresThatDifferInTheirOrder) {
    DailyResult a;
    a.status = "normal";
    a.settlement_state = "settled";
    DailyResult b = a;
    EXPECT_EQ(simulation_diff(a, b), Json::array());

    // The count stays silent by itself; once away_abnormal differs as well, the away entry appears
    // and its text includes this count of 2.
    b.away_count = 2;
    EXPECT_EQ(simulation_diff(a, b), Json::array()) << "a change of the away count alone is no entry";

    b.status = "late";
    b.late_minutes = 12;
    b.away_abnormal = true;
    Json diff = simulation_diff(a, b);
    // Three entries for four changed fields, since the away count and the abnormal mark share one.
    // Equal figures are left out.
    ASSERT_EQ(diff.size(), 3u);
    EXPECT_EQ(diff[0], (Json{{"field", "考勤状态"}, {"before", "normal"}, {"after", "late"}}));
    EXPECT_EQ(diff[1], (Json{{"field", "迟到(分)"}, {"before", 0}, {"after", 12}}));
    EXPECT_EQ(diff[2], (Json{{"field", "班内离岗"}, {"before", "0次 / 0分"}, {"after", "2次 / 0分 (异常)"}}));
}

}  // namespace
}  // namespace tessaro::ta
