// The attendance dashboard through the real server: its sections for an administrator, the caller's
// own day and month, the terminals, requests, channels and counts, the stranger permission, a caller
// limited to their own records, and dashboards asked for side by side on the default pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// Each row the set-up writes belongs to this organisation, and the figures expected below are
// counted from those rows.
constexpr int kOrg = 995;

// The data and the server are set up once for the suite, and the tests then just read. A test that
// wrote rows would shift the counts the others expect.
class DashboardRoute : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        // One reading of the clock gives both the date text and the day number, so the two cannot
        // fall on different sides of midnight.
        const std::int64_t now = unix_now();
        today_ = local_date_text(now);
        today_day_ = local_day_of(now);
        department(kOrg, 995, "运营部");
        department(kOrg, 996, "设计部");
        // Three callers with different reach, plus 吴九, who has no login. The administrator sees
        // all four people, the manager's request list holds just 99504 from department 996, and
        // 99503 sees their own records alone.
        admin_ = login({.org_num = kOrg, .id = 99501, .real_name = "总管", .department_id = 995}, 2);
        manager_ = login({.org_num = kOrg, .id = 99502, .department_id = 996}, 1, "", "996");
        self_ = login({.org_num = kOrg, .id = 99503, .department_id = 995}, 0);
        employee({.org_num = kOrg, .id = 99504, .real_name = "吴九", .department_id = 996});

        // The administrator's own day and month.
        stored_punch(kOrg, 99501, today_, now - 120, "in", ", receipt_no", ", 'R-501'");
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes, away_count, "
             "away_minutes) VALUES (" + n(kOrg) + ", 99501, '" + today_ + "', 'normal', 125, 2, 9)");
        // The trend runs from six days ago to today. The first record falls on its oldest day, the
        // second one day before it and must stay out.
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) VALUES (" + n(kOrg) +
             ", 99504, '" + day_text(today_day_ - 6) + "', 'late'), (" + n(kOrg) + ", 99504, '" +
             day_text(today_day_ - 7) + "', 'late')");
        // A minute later than the administrator's punch, which puts 吴九 at the head of the feed.
        stored_punch(kOrg, 99504, today_, now - 60, "in");

        // Thirty enabled terminals, five of them online; one switched off.
        for (int i = 0; i < 30; ++i)
            device(kOrg, "T" + n(i), i % 6 == 5 ? ", last_heartbeat_at" : i < 10 ? ", last_heartbeat_at" : "",
                   i % 6 == 5 ? ", now()" : i < 10 ? ", now() - interval '1 hour'" : "");
        // Of the thirty enabled terminals, 5 have a fresh heartbeat, 9 one that is an hour old and
        // 16 none at all. This one is switched off.
        device(kOrg, "OFF", ", enabled", ", false");

        // 25 requests are more than the 20 the dashboard lists. The last one inserted belongs to
        // 99503 and the other 24 to 99504.
        for (int i = 0; i < 25; ++i)
            exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, start_at, end_at, work_date, "
                 "duration_hours, status) VALUES (" + n(kOrg) + ", " + (i == 24 ? "99503" : "99504") +
                 ", 'leave', now(), now(), '" + today_ + "', 1.25, 'pending')");

        // Captures on both sides of the day's edge: the one at exactly midnight counts for today,
        // the one a minute earlier does not. The earlier one is already marked as a visitor, so
        // one capture is pending as well.
        const std::int64_t midnight = *date_minute_to_timestamp(today_, 0);
        exec("INSERT INTO attendance_native.stranger_captures (org_num, captured_at, review_status) VALUES (" +
             n(kOrg) + ", to_timestamp(" + n(midnight) + "), 'pending'), (" + n(kOrg) + ", to_timestamp(" +
             n(midnight - 60) + "), 'visitor')");

        // Covers the ways a platform can be listed. Slack is enabled without an app id, so it
        // shows as not configured; feishu is off but has an app id, so it still shows. Wecom has
        // neither and is dropped, and open_webhook is not listed although it is enabled and has an
        // app id.
        exec("INSERT INTO ruvodev_native.platform_connectors (org_num, platform, enabled, app_id, is_primary) VALUES (" +
             n(kOrg) + ", 'feishu', false, 'cli', false), (" + n(kOrg) + ", 'wecom', false, '', false), (" + n(kOrg) +
             ", 'slack', true, '', true), (" + n(kOrg) + ", 'open_webhook', true, 'x', false)");
        // Of these three, oa_sync alone becomes a channel: dingtalk_att is enabled but left out,
        // and hr_off is disabled.
        exec("INSERT INTO attendance_native.ta_connectors (org_num, connector_key, name, enabled) VALUES (" + n(kOrg) +
             ", 'dingtalk_att', '钉钉考勤', true), (" + n(kOrg) + ", 'oa_sync', 'OA 同步', true), (" + n(kOrg) +
             ", 'hr_off', 'HR', false)");
        // One key without an expiry, one that expired yesterday and one valid until tomorrow, so
        // two count as active.
        exec("INSERT INTO ruvodev_native.api_keys (org_num, name, key_prefix, key_hash, actor_user_id, created_by, "
             "expires_at) VALUES (" + n(kOrg) + ", 'a', 'a', 'dash-a', 99501, 99501, NULL), (" + n(kOrg) +
             ", 'b', 'b', 'dash-b', 99501, 99501, now() - interval '1 day'), (" + n(kOrg) +
             ", 'c', 'c', 'dash-c', 99501, 99501, now() + interval '1 day')");
        exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, enabled) VALUES (" + n(kOrg) +
             ", 'w1', 'http://127.0.0.1/', true), (" + n(kOrg) + ", 'w2', 'http://127.0.0.1/', false)");
        start_server();
    }

    // Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
    // On a failed request the test goes on with a null Json, and the message carries the reply
    // body and the server's error output.
    static Json dashboard(const std::string& token) {
        auto r = get(token, "/api/ta/dashboard?ignored=1");
        EXPECT_EQ(r.status, 200) << r.body << server_->stderr_text();
        return r.status == 200 ? r.json() : Json();
    }

    static inline std::string admin_, manager_, self_, today_;
    static inline std::int64_t today_day_ = 0;
};

TEST_F(DashboardRoute, TheAdministratorsSections) {
    Json d = dashboard(admin_);
    EXPECT_EQ(d["today"], today_);
    EXPECT_TRUE(d["policy"].is_object());
    const Json& kpi = d["kpi"];
    EXPECT_EQ(kpi["total_employees"], 4);
    EXPECT_TRUE(kpi["expected"].is_number());
    // The total follows the list's limit of 24, not the thirty enabled terminals.
    EXPECT_EQ(kpi["devices_total"], 24);
    EXPECT_EQ(kpi["devices_online"], 5);
    EXPECT_EQ(kpi["pending_requests"], 20);
    EXPECT_EQ(kpi["strangers_today"], 1);
    EXPECT_EQ(kpi["strangers_pending"], 1);

    ASSERT_EQ(d["devices"].size(), 24u);
    // Online terminals come first, then offline, then those that never reported: places 0 to 4, 5
    // to 13 and 14 to 23. The limit cuts 6 of the 16 pending ones.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d["devices"][i]["status"], "online") << i;
    EXPECT_EQ(d["devices"][5]["status"], "offline");
    EXPECT_EQ(d["devices"][23]["status"], "pending");

    const Json& requests = d["attention"]["pending_requests"];
    ASSERT_EQ(requests.size(), 20u);
    EXPECT_EQ(requests[0]["user_id"], 99503) << "newest first";
    // Stored as 1.25 and shown with one decimal. The half goes up; rounding to even would give
    // 1.2.
    EXPECT_EQ(requests[0]["duration_hours"], 1.3);
    EXPECT_EQ(requests[1]["user_name"], "吴九");
    EXPECT_EQ(requests[1]["department_name"], "设计部");

    ASSERT_EQ(d["trend"].size(), 7u);
    EXPECT_EQ(d["trend"][0]["work_date"], day_text(today_day_ - 6));
    EXPECT_EQ(d["trend"][0]["abnormal"], 1) << "the day a week ago is not in the trend";
    EXPECT_EQ(d["trend"][6]["work_date"], today_);
    EXPECT_EQ(d["trend"][6]["normal"], 1);
    // A day without any record still has its place in the trend, with zeroes.
    EXPECT_EQ(d["trend"][3]["normal"], 0);

    EXPECT_EQ(d["integrations"]["active_api_keys"], 2);
    EXPECT_EQ(d["integrations"]["active_webhooks"], 1);
    // Compared as a whole, so the order counts too: slack, the primary platform, stands before
    // feishu, and the connector from the other table comes last.
    EXPECT_EQ(d["integrations"]["channels"], Json::parse(R"([
        {"key":"slack","label":"Slack","enabled":true,"configured":false,"last_sync_status":"idle"},
        {"key":"feishu","label":"飞书","enabled":false,"configured":true,"last_sync_status":"idle"},
        {"key":"oa_sync","label":"OA 同步","enabled":true,"configured":true,"last_sync_status":"idle"}])"));

    ASSERT_GE(d["folded_live_feed"].size(), 2u);
    EXPECT_EQ(d["folded_live_feed"][0]["user_name"], "吴九");
    EXPECT_EQ(d["folded_live_feed"][0]["is_today"], true);
    EXPECT_EQ(d["folded_live_feed"][0]["avatar_data"], "");
}

// The set-up enters no schedule for the administrator, so the day is marked unscheduled but still
// names a shift with its hours. The month's 125 work minutes are 2.083 hours, shown as 2.1.
TEST_F(DashboardRoute, TheCallersOwnDayAndMonth) {
    Json d = dashboard(admin_);
    const Json& me = d["my_today"];
    EXPECT_EQ(me["shift_name"], "标准白班");
    EXPECT_EQ(me["unscheduled"], true);
    EXPECT_EQ(me["start_label"], "09:00");
    EXPECT_EQ(me["end_label"], "18:00");
    ASSERT_EQ(me["punches"].size(), 1u);
    EXPECT_EQ(me["punches"][0]["receipt_no"], "R-501");
    // Pins the number of fields in a punch, so a change to what the caller receives is noticed.
    EXPECT_EQ(me["punches"][0].size(), 9u);
    EXPECT_EQ(d["my_month"]["work_hours"], 2.1);
    EXPECT_EQ(d["my_month"]["normal_days"], 1);
    EXPECT_EQ(d["my_month"]["away_count"], 2);
    EXPECT_EQ(d["my_month"]["away_minutes"], 9);
}

// The same data seen with less reach. For 99503 the feed is empty although two punches exist
// today, and the stranger counts are 0 although the administrator gets 1. The manager's 20
// requests come from the 24 of 99504, without the newer one of 99503.
TEST_F(DashboardRoute, ACallerOfTheirOwnRecordsAndTheStrangerPermission) {
    Json mine = dashboard(self_);
    EXPECT_EQ(mine["kpi"]["total_employees"], 1);
    EXPECT_LE(mine["department_live"].size(), 1u);
    EXPECT_EQ(mine["attention"]["pending_requests"].size(), 1u);
    EXPECT_EQ(mine["folded_live_feed"], Json::array());
    EXPECT_EQ(mine["kpi"]["strangers_today"], 0);
    EXPECT_TRUE(mine["my_today"]["punches"].empty());

    Json managed = dashboard(manager_);
    EXPECT_EQ(managed["kpi"]["strangers_pending"], 0) << "a manager without the device rules";
    EXPECT_EQ(managed["attention"]["pending_requests"].size(), 20u);
    for (const auto& r : managed["attention"]["pending_requests"]) EXPECT_EQ(r["user_id"], 99504);
    // A request with an empty token is turned away before it gets any figures.
    EXPECT_EQ(get("", "/api/ta/dashboard").status, 401);
}

// The threads count successes in an atomic. They are joined before the count is read, which also
// keeps the captured locals alive while they are in use.
TEST_F(DashboardRoute, TwentyDashboardsSideBySide) {
    constexpr int kCallers = 20;
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            if (get(admin_, "/api/ta/dashboard").status == 200) ++ok;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok.load(), kCallers);
}

}  // namespace
}  // namespace tessaro::ta
