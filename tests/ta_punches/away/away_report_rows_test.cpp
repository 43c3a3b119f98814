// The away report made from read events, at a fixed moment: how returned and open events are measured
// (the lunch window, the shift's end, the default shift), how they are judged and kept, the totals per
// employee and for the report, and the CSV written from the result.
#include <gtest/gtest.h>

#include "ta_punches/away/away_report_csv.hpp"
#include "ta_punches/away/away_report_rows.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {
namespace {

// Dereferences the result unchecked, so the date must be a valid one; the tests pass fixed dates.
std::int64_t at(const std::string& date, int hour, int minute) {
    return *date_minute_to_timestamp(date, hour * 60 + minute);
}

// Today and the day before are constants, and the frame supplies the current moment, so no result
// depends on the clock of the run.
constexpr const char* kToday = "2024-05-20";
constexpr const char* kYesterday = "2024-05-19";

// The policy and the default shift end keep their initial values, so lunch from 12:00 to 13:30 is
// excluded unless a test changes it. The threshold is set apart from the policy, as the frame
// carries its own.
AwayReportFrame frame_at(int hour, int minute) {
    AwayReportFrame f;
    f.from = "2024-05-01";
    f.to = kToday;
    f.today = kToday;
    f.now = at(kToday, hour, minute);
    f.threshold = 15;
    f.min_minutes = 0;
    return f;
}

// The return time follows from the net seconds. With a net of 0 it equals the departure and the
// minutes alone carry the length, which is how the fallback to the minutes is tested.
AwayEventRead returned(std::int64_t id, std::int32_t user, int minutes, std::int64_t net) {
    AwayEventRead e;
    e.id = id;
    e.user_id = user;
    e.username = "u" + std::to_string(user);
    e.user_name = e.username;
    e.department_name = "未分配部门";
    e.work_date = kYesterday;
    e.out_at = at(kYesterday, 10, 0);
    e.return_at = e.out_at + net;
    e.duration_minutes = minutes;
    e.net_seconds = net;
    return e;
}

// Clearing return_at is what makes the event open. The shift minutes stay unset, so an event of an
// earlier day falls under the default shift end until a test fills them in.
AwayEventRead open_event(std::int64_t id, std::int32_t user, const std::string& date, int hour, int minute) {
    AwayEventRead e = returned(id, user, 0, 0);
    e.work_date = date;
    e.out_at = at(date, hour, minute);
    e.return_at.reset();
    return e;
}

TEST(AwayEventMeasure, AReturnedEventKeepsItsStoredFigures) {
    AwayReportFrame f = frame_at(13, 40);
    // 7 minutes times 60 gives the 420 seconds expected, below the threshold of 900.
    auto m = measure_away_event(returned(1, 1, 7, 0), f);
    EXPECT_EQ(m.net_seconds, 420) << "no stored net seconds: the minutes count";
    EXPECT_EQ(m.duration_minutes, 7);
    EXPECT_FALSE(m.live);
    EXPECT_EQ(m.status, "returned");

    // 950 seconds are 15 whole minutes and 50 seconds, so the event is abnormal by its net time
    // and not by the stored 16 minutes.
    m = measure_away_event(returned(2, 1, 16, 950), f);
    EXPECT_EQ(m.net_seconds, 950);
    EXPECT_EQ(m.status, "abnormal") << "15 whole minutes of net time reach the threshold";
}

TEST(AwayEventMeasure, AnOpenEventOfTodayIsMeasuredNowNetOfLunch) {
    AwayReportFrame f = frame_at(13, 40);
    // From 11:50 to 13:40 are 110 minutes; less the 90 minutes of lunch, 20 remain, which is 1200
    // seconds. That reaches the threshold, so the status is abnormal although the event is still
    // live.
    auto m = measure_away_event(open_event(1, 1, kToday, 11, 50), f);
    EXPECT_EQ(m.net_seconds, 1200);
    EXPECT_EQ(m.duration_minutes, 20);
    EXPECT_TRUE(m.live);
    EXPECT_EQ(m.status, "abnormal");

    // Half a minute later: the net seconds grow, the minutes are whole ones rounded down.
    AwayReportFrame later = f;
    later.now += 30;
    m = measure_away_event(open_event(1, 1, kToday, 11, 50), later);
    EXPECT_EQ(m.net_seconds, 1230);
    EXPECT_EQ(m.duration_minutes, 20);

    // Without the lunch rule the full 110 minutes count: 6600 seconds.
    f.policy.exclude_lunch_break = false;
    EXPECT_EQ(measure_away_event(open_event(1, 1, kToday, 11, 50), f).net_seconds, 6600);
    f.policy.exclude_lunch_break = true;
    f.policy.lunch_start_minute = 810;
    f.policy.lunch_end_minute = 720;
    EXPECT_EQ(measure_away_event(open_event(1, 1, kToday, 11, 50), f).net_seconds, 6600)
        << "a window whose start is not before its end excludes nothing";
}

TEST(AwayEventMeasure, AnOpenEventOfAnEarlierDayEndsWithItsShift) {
    AwayReportFrame f = frame_at(13, 40);
    AwayEventRead e = open_event(1, 1, kYesterday, 17, 0);
    // 540 and 1080 are 09:00 and 18:00. An absence begun at 17:00 is cut off at 18:00, which makes
    // 3600 seconds, and because that end has passed the event is not live.
    e.shift_start_minute = 540;
    e.shift_end_minute = 1080;
    auto m = measure_away_event(e, f);
    EXPECT_FALSE(m.live);
    EXPECT_EQ(m.net_seconds, 3600);
    EXPECT_EQ(m.status, "abnormal");

    // With this rule off the end is the current moment even for an event of yesterday. From 17:00
    // to 13:40 the next day are 74400 seconds, and today's lunch window inside that stretch is not
    // taken off.
    f.policy.only_during_shift = false;
    m = measure_away_event(e, f);
    EXPECT_TRUE(m.live) << "away is measured past the shift";
    EXPECT_EQ(m.net_seconds, at(kToday, 13, 40) - at(kYesterday, 17, 0));

    // A night shift ends on the next calendar day.
    f.policy.only_during_shift = true;
    // Shift minutes count from midnight of the work date and may exceed 1440: 1320 is 22:00 and
    // 1800 is 06:00 the next morning. From 23:00 until then are 7 hours.
    e.shift_start_minute = 1320;
    e.shift_end_minute = 360 + 1440;
    e.out_at = at(kYesterday, 23, 0);
    m = measure_away_event(e, f);
    EXPECT_EQ(m.net_seconds, 7 * 3600);
    EXPECT_FALSE(m.live);
}

TEST(AwayEventMeasure, WithoutADayRecordTheDefaultShiftEndApplies) {
    AwayReportFrame f = frame_at(13, 40);
    // 1200 is 20:00, an hour after the departure at 19:00.
    f.default_shift_end_minute = 1200;
    auto m = measure_away_event(open_event(1, 1, kYesterday, 19, 0), f);
    EXPECT_EQ(m.net_seconds, 3600) << "measured up to 20:00";
    // 18:00 lies before the departure, and the difference would be negative without raising the
    // end. At 0 seconds the status is returned, even though no return was recorded.
    f.default_shift_end_minute = 1080;
    m = measure_away_event(open_event(1, 1, kYesterday, 19, 0), f);
    EXPECT_EQ(m.net_seconds, 0) << "an end before the out time is raised to it";
    EXPECT_EQ(m.status, "returned");
}

TEST(AwayEventMeasure, TheThresholdAndTheExemptionDecideTheStatus) {
    struct Case {
        std::int32_t threshold;
        std::int64_t net;
        const char* exempt;
        const char* status;
    };
    // 899 seconds are 14 whole minutes and 900 are 15, so the limit itself is abnormal. With a
    // threshold of 0 a single second is enough but 0 seconds are not. An exemption outranks the
    // threshold, even at 5000 seconds.
    const Case cases[] = {
        {15, 899, "", "returned"}, {15, 900, "", "abnormal"}, {0, 1, "", "abnormal"},
        {0, 0, "", "returned"},    {15, 5000, "外勤审批", "exempted"},
    };
    for (const Case& c : cases) {
        AwayReportFrame f = frame_at(13, 40);
        f.threshold = c.threshold;
        AwayEventRead e = returned(1, 1, static_cast<int>(c.net / 60), c.net);
        e.exempt_reason = c.exempt;
        EXPECT_EQ(measure_away_event(e, f).status, c.status) << c.threshold << " " << c.net;
    }
    AwayReportFrame f = frame_at(13, 40);
    // Five minutes away, below the threshold; a live event that reaches it is called abnormal
    // instead of ongoing.
    AwayEventRead live = open_event(1, 1, kToday, 13, 35);
    EXPECT_EQ(measure_away_event(live, f).status, "ongoing");
    live.exempt_reason = "外勤";
    EXPECT_EQ(measure_away_event(live, f).status, "exempted") << "also while it goes on";
}

TEST(AwayReportAssembly, SelectionTotalsAndOrder) {
    AwayReportFrame f = frame_at(13, 40);
    // Covers each way an event is kept or dropped at a minimum of 0. Zero seconds alone do not
    // remove an event: the live one stays and the returned one goes.
    std::vector<AwayEventRead> events = {
        open_event(10, 1, kToday, 13, 40),  // live, 0 s: kept with a minimum of 0
        returned(11, 2, 0, 0),              // returned, 0 s: left out
        returned(12, 2, 30, 1830),          // abnormal
        returned(13, 3, 40, 2400),          // exempted below
        returned(14, 3, 5, 330),
    };
    events[3].exempt_reason = "审批外勤";
    // The coverage figures are, in order, terminals, terminals online, entrances offline and
    // employees arrived today; they pass into the report as given.
    Json r = assemble_away_report(f, AwayCoverage{5, 2, 3, 9}, events);

    auto ids = [](const Json& rows) {
        std::vector<std::int64_t> out;
        for (const auto& row : rows) out.push_back(row["id"]);
        return out;
    };
    EXPECT_EQ(ids(r["events"]), (std::vector<std::int64_t>{10, 12, 13, 14}));
    EXPECT_EQ(ids(r["ongoing"]), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(r["summary"]["total_events"], 4);
    EXPECT_EQ(r["summary"]["abnormal_events"], 1);
    EXPECT_EQ(r["summary"]["exempted_events"], 1);
    EXPECT_EQ(r["summary"]["ongoing_count"], 1);
    // Users 1, 2 and 3 each count once, user 1 with a live event of 0 seconds among them.
    EXPECT_EQ(r["summary"]["affected_employees"], 3);
    // 1830 + 330 net seconds are 36 whole minutes, although the events' own minutes add up to 35.
    EXPECT_EQ(r["summary"]["total_away_minutes"], 36);
    EXPECT_EQ(r["summary"]["lunch_window"], "12:00-13:30");
    // The warning needs both an offline entrance and an ongoing event; here there are three and
    // one.
    EXPECT_EQ(r["monitoring_coverage"],
              Json::parse(R"({"devices_total":5,"devices_online":2,"entrance_offline_count":3,
                              "entrance_offline_warning":true,"arrived_today":9})"));

    ASSERT_EQ(r["employees"].size(), 3u);
    // Sorted by net time away, longest first: user 2 with 1830 seconds, user 3 with 330, user 1
    // with 0.
    EXPECT_EQ(r["employees"][0]["user_id"], 2);
    EXPECT_EQ(r["employees"][0]["total_away_minutes"], 30) << "1830 s: the part minute is dropped, not rounded";
    const Json& three = r["employees"][1];
    EXPECT_EQ(three["user_id"], 3);
    // Exempted events count towards the number of absences but not towards the total: of 2400 and
    // 330 seconds, just the 330 are added up.
    EXPECT_EQ(three["away_count"], 2);
    EXPECT_EQ(three["exempted_count"], 1);
    EXPECT_EQ(three["total_away_net_seconds"], 330);
    EXPECT_EQ(three["total_away_minutes"], 5) << "330 s: the half minute is dropped, not rounded up";
    EXPECT_EQ(three["max_single_minutes"], 40) << "an exempted event still counts as the longest";
    EXPECT_EQ(r["employees"][2]["user_id"], 1);

    // Abnormal only: the lists of kept events shrink, the live list does not.
    f.only_abnormal = true;
    r = assemble_away_report(f, AwayCoverage{}, events);
    EXPECT_EQ(ids(r["events"]), (std::vector<std::int64_t>{12}));
    EXPECT_EQ(ids(r["ongoing"]), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(r["employees"].size(), 1u);
    // The live event is still there, but no entrance is offline, so the warning stays off.
    EXPECT_EQ(r["monitoring_coverage"]["entrance_offline_warning"], false);

    // A minimum above 0 keeps events of at least that many minutes, live ones included.
    f.only_abnormal = false;
    f.min_minutes = 6;
    r = assemble_away_report(f, AwayCoverage{0, 0, 4, 0}, events);
    // Event 14 has 5 whole minutes and the live event 0, so both fall below 6.
    EXPECT_EQ(ids(r["events"]), (std::vector<std::int64_t>{12, 13}));
    EXPECT_EQ(r["min_minutes"], 6);
    // The live event is left out of the list by the minimum and still raises the warning, together
    // with the four offline entrances.
    EXPECT_EQ(r["monitoring_coverage"]["entrance_offline_warning"], true);
}

TEST(AwayReportAssembly, TheRowsOfAnEvent) {
    AwayReportFrame f = frame_at(13, 40);
    f.policy.exclude_lunch_break = false;
    // 725 seconds after 10:00:00 is 10:12:05, which is 12 whole minutes. The whole row is
    // compared, so a renamed, added or missing key fails.
    AwayEventRead e = returned(7, 5, 12, 725);
    e.username = "li.si";
    e.user_name = "李四";
    e.employee_no = "E5";
    e.department_name = "研发部";
    e.latest_out_at = at(kYesterday, 10, 1);
    e.folded_out_count = 2;
    e.out_device_name = "东门";
    e.in_device_name = "西门";
    e.notified_at = "05-19 10:20";
    e.daily_status = "normal";
    Json r = assemble_away_report(f, AwayCoverage{}, {e});
    EXPECT_EQ(r["events"][0], Json::parse(R"({"id":7,"user_id":5,"username":"li.si","user_name":"李四",
        "employee_no":"E5","department_name":"研发部","work_date":"2024-05-19","out_time":"10:00:00",
        "return_time":"10:12:05","latest_out_time":"10:01:00","folded_out_count":2,"out_device_name":"东门",
        "in_device_name":"西门","duration_minutes":12,"net_seconds":725,"is_ongoing":false,"status":"returned",
        "is_abnormal":false,"exempt_reason":"","notified_at":"05-19 10:20","daily_status":"normal"})"));
    // With the lunch rule off the window is given as an empty text, not as the times still held in
    // the policy.
    EXPECT_EQ(r["summary"]["lunch_window"], "");
}

TEST(AwayReportCsv, QuotesTheTypedTextsAndNamesTheStatuses) {
    // The later events leave out most keys on purpose: a missing text becomes an empty field and
    // missing minutes become 0. The four events cover the four statuses.
    Json report = Json::parse(R"({"events":[
        {"work_date":"2024-05-20","employee_no":"E1","user_name":"王\"五\"","department_name":"","out_time":"11:50:00",
         "return_time":"","out_device_name":"东门","in_device_name":"","duration_minutes":20,"status":"abnormal",
         "exempt_reason":"","notified_at":""},
        {"work_date":"2024-05-19","status":"returned","return_time":"10:12:05"},
        {"status":"exempted","exempt_reason":"外勤","notified_at":"05-19 10:20"},
        {"status":"ongoing"}]})");
    // The return column depends on the return time alone: the exempted event has none and is shown
    // as not yet returned, whatever its status. A quote in a name is doubled inside its quoted
    // field.
    EXPECT_EQ(away_report_csv(report),
              "\xEF\xBB\xBF"
              "日期,工号,姓名,部门,外出时间,返岗时间,外出设备,返岗设备,净离岗时长(分钟),状态,豁免原因,钉钉行政推送\n"
              "2024-05-20,\"E1\",\"王\"\"五\"\"\",\"\",11:50:00,尚未返岗,\"东门\",\"\",20,离岗超时异常,\"\",\n"
              "2024-05-19,\"\",\"\",\"\",,10:12:05,\"\",\"\",0,正常返岗,\"\",\n"
              ",\"\",\"\",\"\",,尚未返岗,\"\",\"\",0,已审批豁免,\"外勤\",05-19 10:20\n"
              ",\"\",\"\",\"\",,尚未返岗,\"\",\"\",0,当前离岗中,\"\",\n");
    EXPECT_EQ(away_report_csv(Json{{"events", Json::array()}}),
              "\xEF\xBB\xBF日期,工号,姓名,部门,外出时间,返岗时间,外出设备,返岗设备,净离岗时长(分钟),状态,豁免原因,"
              "钉钉行政推送\n");
}

}  // namespace
}  // namespace tessaro::ta
