// The stored-day and punch lists, the month calendar and the punch snapshot through the real server:
// their date ranges, filters, scopes, limits and the shape of their rows.
#include <gtest/gtest.h>

#include <set>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// The tests write days, punches, shifts and photos straight into the tables by SQL and read them
// back over HTTP with the tokens of three callers: an administrator, a department manager and a
// plain employee. The suite's set-up creates these accounts once and then starts the server. Tests
// that depend on groups, large row counts or a whole month use an organisation of their own, so
// that their rows stay out of the shared one. Dates are mostly relative to today, because the
// lists count their default range from the current day.
constexpr int kOrg = 930;

// Counts back from the local day, as the lists do; a negative number gives a date ahead, so -1 is
// tomorrow.
std::string days_ago(int days) { return day_text(local_day_of(unix_now()) - days); }

class AttendanceLists : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 31, "财务部");
        department(kOrg, 32, "研发部");
        admin_ = login({.org_num = kOrg, .id = 93001}, 2);
        // The blanks around the name are deliberate: the lists must show it trimmed.
        zhang_ = login({.org_num = kOrg, .id = 93002, .username = "zhang.san", .real_name = " 张三 ", .department_id = 31,
                        .user_num = "E2"},
                       0);
        // A real name of blanks only, so that the lists have to fall back to the account name.
        employee({.org_num = kOrg, .id = 93003, .username = "li.si", .real_name = "  ", .department_id = 32});
        // Belongs to department 32 and is given 32 as its scope: the tests expect rows of that
        // department and none of 31.
        manager_ = login({.org_num = kOrg, .id = 93004, .department_id = 32}, 1, "", "32");
        // Another organisation's employee, filed under a department id of this one, with a day and a
        // punch of today: no list of this organisation may show them.
        employee({.org_num = 931, .id = 93101, .department_id = 32});
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) VALUES (931, 93101, '" +
             days_ago(0) + "', 'late')");
        stored_punch(931, 93101, days_ago(0), at(days_ago(0), "00:03"), "in");
        start_server();
    }

    // A failed request is reported with its target and gives an empty array, so the size and
    // column checks that follow fail plainly instead of stopping the test.
    static Json items(const std::string& token, const std::string& target) {
        auto r = get(token, target);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.status == 200 ? r.json()["items"] : Json::array();
    }
    // Values that are not strings are written as JSON, so an id of 93003 compares as the text
    // "93003".
    static std::vector<std::string> column(const Json& rows, const char* key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
        return out;
    }
    // For refusals that carry their text under "error" in a JSON body. Query strings and paths
    // that cannot be parsed answer in plain text and are checked separately.
    static void expect_error(const std::string& token, const std::string& target, int status, const std::string& message) {
        auto r = get(token, target);
        EXPECT_EQ(r.status, status) << target;
        EXPECT_EQ(r.json().value("error", std::string()), message) << target;
    }
    // Writes the stored day directly, without a punch behind it, so a list test controls date and
    // status exactly.
    static void day_record(int user, const std::string& date, const std::string& status = "normal") {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) VALUES (" + n(kOrg) +
             ", " + n(user) + ", '" + date + "', '" + status + "')");
    }
    // Static because SetUpTestSuite runs without a test object and fills them for all tests of the
    // suite.
    static inline std::string admin_, zhang_, manager_;
};

// The default range is today and the 14 days before it, so the record 15 days back is the first
// one outside.
TEST_F(AttendanceLists, TheDayListCoversTheLastFifteenDaysByDefaultWithinTheScope) {
    day_record(93002, days_ago(0));
    day_record(93002, days_ago(14), "late");
    day_record(93002, days_ago(15));
    day_record(93003, days_ago(1));
    exec("UPDATE attendance_native.daily_records SET first_in_at = to_timestamp(" + n(at(days_ago(0), "08:57")) +
         ") WHERE user_id = 93002 AND work_date = '" + days_ago(0) + "'");

    Json all = items(admin_, "/api/ta/daily");
    // Newest day first, across employees. The other organisation's record of today is absent
    // although its employee carries department id 32.
    EXPECT_EQ(column(all, "work_date"), (std::vector<std::string>{days_ago(0), days_ago(1), days_ago(14)}));
    // Fixes the number of fields in a row, so a field added or dropped shows up here.
    EXPECT_EQ(all[0].size(), 28u);
    EXPECT_EQ(all[0]["user_name"], "张三");
    EXPECT_EQ(all[0]["department_name"], "财务部");
    // Moments appear as local clock time, and one that is missing as an empty text, not null.
    EXPECT_EQ(all[0]["first_in"], "08:57");
    EXPECT_EQ(all[0]["last_out"], "");
    EXPECT_EQ(all[1]["user_name"], "li.si") << "a blank real name gives the account name";

    // The other organisation's day is late as well, so a filter that lost the organisation would
    // give two.
    EXPECT_EQ(items(admin_, "/api/ta/daily?status=late").size(), 1u);
    // An empty status means no filter, while an unknown one is a filter that matches nothing;
    // neither is an error.
    EXPECT_EQ(items(admin_, "/api/ta/daily?status=").size(), 3u);
    EXPECT_EQ(items(admin_, "/api/ta/daily?status=nothing").size(), 0u);
    // Department 0 stands for all departments the caller may see.
    EXPECT_EQ(items(admin_, "/api/ta/daily?department_id=0").size(), 3u);
    EXPECT_EQ(items(admin_, "/api/ta/daily?department_id=32").size(), 1u);
    // Asking for a department outside the scope gives an empty list and no refusal: the filter
    // narrows the scope and cannot widen it.
    EXPECT_EQ(items(manager_, "/api/ta/daily?department_id=31").size(), 0u);
    EXPECT_EQ(column(items(manager_, "/api/ta/daily"), "user_id"), (std::vector<std::string>{"93003"}));
    // For a plain employee the department filter has no effect: the answer is the own two days,
    // although that employee is in 31.
    EXPECT_EQ(column(items(zhang_, "/api/ta/daily?department_id=32"), "user_id"),
              (std::vector<std::string>{"93002", "93002"}));
    // Blanks around a date are cut, and with both ends given the default range no longer applies.
    // One day is in range when both ends name it.
    EXPECT_EQ(items(admin_, "/api/ta/daily?from=%20" + days_ago(15) + "%20&to=" + days_ago(15)).size(), 1u);
    // A date of blanks only counts as not given, so the default fifteen days return.
    EXPECT_EQ(items(admin_, "/api/ta/daily?from=%20%20").size(), 3u);

    // Only the start is given; the end defaults to today, and tomorrow lies after it.
    expect_error(admin_, "/api/ta/daily?from=" + days_ago(-1), 400, "起始日期不能晚于截止日期");
    expect_error(admin_, "/api/ta/daily?from=bad", 400, "起始日期格式无效");
    // The shape is right but the day does not exist, even in a leap year, so the date itself is
    // checked.
    expect_error(admin_, "/api/ta/daily?to=2024-02-30", 400, "截止日期格式无效");
    // An empty text is no number, so reading the query fails before the list is asked. Unlike an
    // empty status it is not taken as no filter.
    auto unreadable = get(admin_, "/api/ta/daily?department_id=");
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_TRUE(unreadable.body.starts_with("Failed to deserialize query string")) << unreadable.body;
}

TEST_F(AttendanceLists, TheDayListStopsAtFiveHundredRows) {
    employee({.org_num = kOrg, .id = 93010});
    // The series 0 to 500 gives 501 days, one more than the limit, from 2020-01-01 to 2021-05-15.
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date) SELECT 930, 93010, "
         "to_char(date '2020-01-01' + i, 'YYYY-MM-DD') FROM generate_series(0, 500) i");
    Json rows = items(admin_, "/api/ta/daily?from=2020-01-01&to=2021-12-31");
    ASSERT_EQ(rows.size(), 500u);
    // The last day comes first: the limit cuts the oldest row, 2020-01-01, and not the newest.
    EXPECT_EQ(rows[0]["work_date"], "2021-05-15");
}

TEST_F(AttendanceLists, ThePunchListFiltersSearchesAndLinksPhotos) {
    const std::string today = days_ago(0);
    // The three punches carry the three kinds of photo address: a media link, a local path with
    // blanks around it, and an address on another host.
    auto p1 = stored_punch(kOrg, 93002, today, at(today, "00:01"), "in", ", confidence, snapshot_url, receipt_no",
                           ", 0.95, '/apikey.php/media/file/12/abc', 'SB-X'");
    auto p2 = stored_punch(kOrg, 93003, today, at(today, "00:02"), "out", ", snapshot_url, temperature",
                           ", ' /local/a.jpg ', 36.6");
    auto p3 = stored_punch(kOrg, 93003, days_ago(3), at(days_ago(3), "10:00"), "in",
                           ", snapshot_url, user_signback_status, user_signback_by, user_signback_at",
                           ", 'https://cdn.example.com/a.jpg', 'confirmed', 93002, now()");
    // The web source is set afterwards, so one of the three differs for the source filter.
    exec("UPDATE attendance_native.punches SET source_type = 'web' WHERE id = " + n(p3));

    Json all = items(admin_, "/api/ta/punches");
    // Ordered by the moment of the punch, not by id: the first inserted comes second, and the one
    // three days old last.
    EXPECT_EQ(column(all, "id"), (std::vector<std::string>{n(p2), n(p1), n(p3)}));
    // A media link is replaced by the snapshot route, which checks the caller again. The local
    // path is passed on trimmed, and an address on another host is left out.
    EXPECT_EQ(all[1]["snapshot_url"], "/api/ta/punches/" + n(p1) + "/snapshot");
    EXPECT_EQ(all[0]["snapshot_url"], "/local/a.jpg");
    EXPECT_EQ(all[2]["snapshot_url"], "");
    // Confidence and temperature are single-precision values widened to double, so 0.95 comes out
    // as 0.949999988079071. Comparing the printed text holds the answer to these digits; rounding
    // them would change what clients receive.
    EXPECT_EQ(all[1]["confidence"].dump(), "0.949999988079071");
    EXPECT_EQ(all[0]["temperature"].dump(), "36.599998474121094");
    // A number that was not measured is null, where missing texts are empty.
    EXPECT_EQ(all[1]["temperature"], nullptr);
    // The name belongs to the person who signed, here 93002, and not to the employee of the punch,
    // 93003.
    EXPECT_EQ(all[2]["signback_by_name"], "张三");
    EXPECT_EQ(all[1]["signback_by_name"], "");
    EXPECT_EQ(all[1]["department_id"], 31);
    EXPECT_EQ(all[1].size(), 30u);
    EXPECT_EQ(all[1]["signback_mode"], "daily");

    EXPECT_EQ(items(admin_, "/api/ta/punches?source_type=web").size(), 1u);
    EXPECT_EQ(items(admin_, "/api/ta/punches?source_type=").size(), 3u);
    EXPECT_EQ(items(admin_, "/api/ta/punches?source_type=hikvision").size(), 0u);
    EXPECT_EQ(items(admin_, "/api/ta/punches?signback_status=confirmed").size(), 1u);
    // A limit below one is raised to one, not read as unlimited.
    EXPECT_EQ(items(admin_, "/api/ta/punches?limit=0").size(), 1u);
    // The search trims its text, ignores case and looks at the account name; the next check finds
    // the receipt number SB-X the same way.
    EXPECT_EQ(items(admin_, "/api/ta/punches?query=%20ZHANG.SAN%20").size(), 1u);
    EXPECT_EQ(items(admin_, "/api/ta/punches?query=sb-x").size(), 1u);
    // The search runs over the rows the limit fetched: an older match beyond them is not found.
    EXPECT_EQ(items(admin_, "/api/ta/punches?query=li.si&limit=1").size(), 1u);
    // The single row fetched is the newest, from li.si, so the punch of zhang.san at 00:01 is not
    // among those searched.
    EXPECT_EQ(items(admin_, "/api/ta/punches?query=zhang&limit=1").size(), 0u);
    // A plain employee asking for a colleague gets the own punch: the scope replaces the requested
    // user without an error.
    EXPECT_EQ(column(items(zhang_, "/api/ta/punches?user_id=93003"), "id"), (std::vector<std::string>{n(p1)}));
    EXPECT_EQ(items(manager_, "/api/ta/punches?department_id=31").size(), 0u);
    EXPECT_EQ(items(admin_, "/api/ta/punches?user_id=93003").size(), 2u);
}

TEST_F(AttendanceLists, ThePunchListTellsEachPunchsSignBackMode) {
    const std::string today = days_ago(0);
    constexpr int org = 932;
    department(org, 41, "一部");
    std::string admin = login({.org_num = org, .id = 93201}, 2);
    employee({.org_num = org, .id = 93202, .department_id = 41});
    employee({.org_num = org, .id = 93203, .department_id = 41});
    for (int user : {93201, 93202, 93203}) stored_punch(org, user, today, at(today, "00:01"), "in");
    // Maps each employee to the mode, with an exclamation mark added when the punch itself
    // requires a sign-back, and pairs it with the flag of the whole list. Each employee has one
    // punch here, so no row overwrites another.
    auto mode_of = [&] {
        auto r = get(admin, "/api/ta/punches");
        Json body = r.json();
        std::map<int, std::string> modes;
        for (const auto& row : body["items"])
            modes[row["user_id"]] = row["signback_mode"].get<std::string>() + (row["signback_required"] ? "!" : "");
        return std::pair(modes, body["signback_enabled"].get<bool>());
    };
    auto [none, none_enabled] = mode_of();
    // Without any group the mode is daily and the sign-back is required.
    EXPECT_EQ(none[93202], "daily!");
    EXPECT_TRUE(none_enabled);

    // Applies to all three fixtures' department 41 members; the administrator of this test has no
    // department and stays outside. For a monthly group the expected text has no mark: the single
    // punch requires nothing, although the group does require sign-back.
    group(org, "部门组", std::nullopt, "{}", "{41}", ", require_signback, signback_mode", ", true, 'monthly'");
    // The mode is daily but sign-back is not required, and the list then reports off instead of
    // daily.
    group(org, "个人组", std::nullopt, "{93203}", "{}", ", require_signback, signback_mode", ", false, 'daily'");
    auto [modes, enabled] = mode_of();
    EXPECT_EQ(modes[93202], "monthly");
    EXPECT_EQ(modes[93203], "off") << "the later group naming the employee wins over the department's";
    EXPECT_EQ(modes[93201], "daily!") << "no group applies";
    EXPECT_TRUE(enabled) << "a row fell back to daily";
    // With the only daily row gone, a monthly and an off row remain, so the flag of the list turns
    // false. It follows from the rows shown, not from the groups alone.
    exec("DELETE FROM attendance_native.punches WHERE user_id = 93201");
    EXPECT_FALSE(mode_of().second);

    // An enabled outbound connector is what turns this flag on for the organisation.
    exec("INSERT INTO attendance_native.ta_connectors (org_num, connector_key, enabled, direction) "
         "VALUES (932, 'dingtalk', true, 'outbound')");
    EXPECT_EQ(get(admin, "/api/ta/punches").json()["external_sync_enabled"], true);
}

TEST_F(AttendanceLists, ThePunchListStopsAtItsLimit) {
    constexpr int org = 933;
    std::string admin = login({.org_num = org, .id = 93301}, 2);
    const std::string today = days_ago(0);
    // One row more than the highest limit of 1000, so the cut is visible; a smaller set would pass
    // even without a limit.
    exec("INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at) SELECT 933, 93301, '" + today +
         "', now() - i * interval '1 second' FROM generate_series(1, 1001) i");
    // Without a limit 200 rows come; 5000 is lowered to 1000 and -4 is raised to 1, none of them
    // an error.
    EXPECT_EQ(items(admin, "/api/ta/punches").size(), 200u);
    EXPECT_EQ(items(admin, "/api/ta/punches?limit=5000").size(), 1000u);
    EXPECT_EQ(items(admin, "/api/ta/punches?limit=-4").size(), 1u);
}

TEST_F(AttendanceLists, TheCalendarShowsTheCallersOwnMonth) {
    constexpr int org = 934;
    auto early = shift(org, "E", "早班", 450, 960);
    auto night = shift(org, "N", "夜班", 1320, 360, ", crosses_midnight", ", true");
    std::string me = login({.org_num = org, .id = 93401}, 0);
    employee({.org_num = org, .id = 93402});
    // The first and the last day of a leap February, the first of March just outside, and a day of
    // another employee inside the month. Only the first two may appear.
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, first_in_at, "
         "signback_invalidated_at) VALUES (934, 93401, '2024-02-01', 'late', to_timestamp(" +
         n(at("2024-02-01", "09:12")) + "), to_timestamp(" + n(at("2024-02-03", "10:20")) + ")), "
         "(934, 93401, '2024-02-29', 'normal', NULL, NULL), (934, 93401, '2024-03-01', 'normal', NULL, NULL), "
         "(934, 93402, '2024-02-10', 'normal', NULL, NULL)");
    // 125 punches, five more than the calendar shows. The work date cycles through 28 days, so all
    // belong to February, while the moments advance hour by hour from 08:00 on the first.
    exec("INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at) SELECT 934, 93401, "
         "'2024-02-' || lpad((1 + i % 28)::text, 2, '0'), to_timestamp(" + n(at("2024-02-01", "08:00")) +
         ") + i * interval '1 hour' FROM generate_series(0, 124) i");
    // 31 requests dated January 2023, outside every month asked for below: the calendar still
    // lists them, so requests are not tied to the month.
    exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, start_at, end_at, work_date, "
         "duration_hours, created_at) SELECT 934, 93401, 'leave', now(), now(), '2023-01-01', 7.25, to_timestamp(" +
         n(at("2023-05-06", "07:08")) + ") FROM generate_series(1, 31)");
    // Three kinds of plan: a rest day without a shift, a night shift, and a day shift of which
    // only the end is replaced, by minute 1000.
    exec("INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, is_rest_day, "
         "custom_start_minute, custom_end_minute) VALUES (934, 93401, '2024-02-05', NULL, true, NULL, NULL), "
         "(934, 93401, '2024-02-06', " + n(night) + ", false, NULL, NULL), "
         "(934, 93401, '2024-02-07', " + n(early) + ", false, NULL, 1000)");

    // The query is passed with its question mark, so an empty text calls the route without one.
    auto calendar = [&](const std::string& query) {
        auto r = get(me, "/api/ta/my-calendar" + query);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    };
    Json feb = calendar("?month=2024-02");
    EXPECT_EQ(feb["month"], "2024-02");
    // Oldest day first, the reverse of the day list.
    EXPECT_EQ(column(feb["daily"], "work_date"), (std::vector<std::string>{"2024-02-01", "2024-02-29"}));
    EXPECT_EQ(feb["daily"][0]["first_in"], "09:12");
    // Month and day go with the time, because the sign-back may be invalidated on another day than
    // the row's: here the third for the first.
    EXPECT_EQ(feb["daily"][0]["signback_invalidated_at"], "02-03 10:20");
    EXPECT_EQ(feb["daily"][1]["signback_invalidated_at"], "");
    EXPECT_EQ(feb["daily"][0].size(), 24u);
    // The limit drops the five oldest punches. The newest is 124 hours, or five days and four
    // hours, after 08:00, hence 12:00.
    ASSERT_EQ(feb["punches"].size(), 120u);
    EXPECT_EQ(feb["punches"][0]["local_time"], "12:00:00") << "the newest punch first (08:00 + 124 hours)";
    ASSERT_EQ(feb["requests"].size(), 30u);
    // 7.25 hours are shown with one decimal and the half goes up; rounding to even would give 7.2.
    EXPECT_EQ(feb["requests"][0]["duration_hours"], 7.3);
    EXPECT_EQ(feb["requests"][0]["created_local"], "05-06 07:08");
    // The requests share one creation time, so the id decides, newest first.
    EXPECT_GT(feb["requests"][0]["id"], feb["requests"][1]["id"]);
    ASSERT_EQ(feb["schedules"].size(), 3u);
    // A plan without a shift falls back to 09:00 and 18:00 even on a rest day, with empty texts
    // for the shift.
    EXPECT_EQ(feb["schedules"][0], (Json{{"work_date", "2024-02-05"}, {"is_rest_day", true}, {"shift_code", ""},
                                         {"shift_name", ""}, {"has_custom_time", false},
                                         {"effective_start_label", "09:00"}, {"effective_end_label", "18:00"}}));
    // The night ends at minute 360 of the next day, which the label marks with +1.
    EXPECT_EQ(feb["schedules"][1]["effective_end_label"], "+1 06:00");
    // The start was not replaced and comes from the shift, minute 450; the end is the plan's own
    // minute 1000, 16:40, instead of the shift's 16:00. One replaced end is enough to count as
    // custom time.
    EXPECT_EQ(feb["schedules"][2]["effective_start_label"], "07:30");
    EXPECT_EQ(feb["schedules"][2]["effective_end_label"], "16:40");
    EXPECT_EQ(feb["schedules"][2]["has_custom_time"], true);

    const std::string this_month = days_ago(0).substr(0, 7);
    // A month that is missing or not written as four digits, dash, two digits silently gives the
    // current one.
    for (const char* fallback : {"", "?month=2024-2", "?month=2024/03"}) EXPECT_EQ(calendar(fallback)["month"], this_month);
    // This has the right shape and is kept although no such month exists. No day can match it, and
    // the requests come all the same.
    Json odd = calendar("?month=2024-13");
    EXPECT_EQ(odd["month"], "2024-13");
    EXPECT_TRUE(odd["daily"].empty());
    EXPECT_EQ(odd["requests"].size(), 30u);
    // Giving the month twice is an error of the query string, not a choice of the first or the
    // last.
    auto twice = get(me, "/api/ta/my-calendar?month=2024-02&month=2024-03");
    EXPECT_EQ(twice.status, 400);
    EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string")) << twice.body;
}

TEST_F(AttendanceLists, TheSnapshotIsServedOnlyToThoseWhoMaySeeThePunch) {
    const std::string today = days_ago(0);
    // Returns the new media id, which link below puts into the photo address of a punch.
    auto media = [](const std::string& mime, const std::string& data, int org = kOrg) {
        return id_of("INSERT INTO attendance_native.legacy_media (org_num, mime_type, data_base64) VALUES (" + n(org) +
                     ", " + q(mime) + ", " + q(data) + ") RETURNING id");
    };
    auto punch_with = [&](int user, const std::string& url) {
        return stored_punch(kOrg, user, today, at(today, "00:03"), "in", ", snapshot_url", ", " + q(url));
    };
    // The media id is the number after file/ in the address; host, trailing part and query are
    // there to show that they do not get in the way.
    auto link = [](std::int64_t id) { return "http://h/apikey.php/media/file/" + n(id) + "/ABC?x=1"; };
    // The stored base64 has blanks on both sides, which must be cut before decoding.
    auto png = punch_with(93003, link(media("image/png", " iVBORw0K ")));
    auto html = punch_with(93003, link(media("text/html", "PGI+aGk8L2I+")));
    // A stored type with a line break in it: copied into the answer as it is, the rest would
    // become a header of its own.
    auto broken_type = punch_with(93003, link(media("image/png\r\nx-evil: 1", "AAEC")));
    auto bad_data = punch_with(93003, link(media("image/png", "not base64!")));
    auto gone = punch_with(93003, link(987654321));
    auto web = punch_with(93003, "https://cdn.example.com/a.jpg");
    auto own = punch_with(93002, link(media("image/jpeg", "AAEC")));
    employee({.org_num = 931, .id = 93102});
    auto foreign = stored_punch(931, 93102, today, at(today, "00:03"), "in", ", snapshot_url", ", " + q(link(1)));

    auto snapshot = [&](const std::string& token, std::int64_t id) {
        return get(token, "/api/ta/punches/" + n(id) + "/snapshot");
    };
    // Counts the views recorded so far, so the refusals below can be compared with the state
    // before them.
    auto audits = [&] { return scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'ta.punch.snapshot_view'"); };

    auto shown = snapshot(admin_, png);
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.header("content-type"), "image/png");
    EXPECT_EQ(shown.header("cache-control"), "private, max-age=3600");
    EXPECT_EQ(shown.header("x-content-type-options"), "nosniff");
    // Eight base64 characters decode to six bytes, so the body is the first six of the eight bytes
    // written here.
    EXPECT_EQ(shown.body, std::string("\x89PNG\r\n\x1a\n", 8).substr(0, 6));
    // The entry names the caller and the punch, not the media row behind the photo.
    EXPECT_EQ(scalar("SELECT actor || '/' || resource_id FROM ruvodev_native.audit WHERE action = "
                     "'ta.punch.snapshot_view' ORDER BY id DESC LIMIT 1"),
              "93001/" + n(png));

    // A type that is not an image is handed out as a plain download, so a browser does not render
    // stored HTML as a page of this server.
    auto download = snapshot(admin_, html);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-type"), "application/octet-stream");
    EXPECT_TRUE(download.header("content-disposition").starts_with("attachment")) << download.header("content-disposition");
    // An unusable type is replaced by image/jpeg and the picture is still served.
    EXPECT_EQ(snapshot(admin_, broken_type).header("content-type"), "image/jpeg");
    EXPECT_FALSE(snapshot(admin_, broken_type).has_header("x-evil"));

    std::string before = audits();
    struct Refusal {
        std::string token;
        std::int64_t id;
        int status;
        const char* message;
    };
    // A punch of another organisation is answered as not existing, while a colleague's punch
    // within the organisation is answered as forbidden. A media row that is gone and one that
    // cannot be decoded share one text.
    const Refusal refusals[] = {
        {admin_, foreign, 404, "打卡记录不存在"},
        {admin_, web, 404, "该打卡记录无本地持久化的抓拍图"},
        {admin_, gone, 404, "抓拍图文件不存在或已超过保留期限清理"},
        {admin_, bad_data, 404, "抓拍图文件不存在或已超过保留期限清理"},
        {zhang_, png, 403, "无权操作其他员工的考勤数据"},
    };
    for (const Refusal& r : refusals) {
        auto answer = snapshot(r.token, r.id);
        EXPECT_EQ(answer.status, r.status) << r.message;
        EXPECT_EQ(answer.json().value("error", std::string()), r.message);
    }
    // Only photos actually shown are recorded; none of the five refusals added an entry.
    EXPECT_EQ(audits(), before);
    // The same employee who was refused a colleague's photo may see the own one.
    EXPECT_EQ(snapshot(zhang_, own).status, 200);
    // An id that is no number fails while the path is read, so the answer is plain text and not
    // the JSON error of the refusals above.
    auto bad_id = get(admin_, "/api/ta/punches/abc/snapshot");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL")) << bad_id.body;
}

}  // namespace
}  // namespace tessaro::ta
