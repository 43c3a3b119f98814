// The live presence view, the away events feed, the open away policy and the open away report, through
// the real server: states and counts, filters, paging, the query refusals before the key check, and
// what the policy save writes and leaves alone.
#include <gtest/gtest.h>

#include "open_api/presence/presence_fixture.hpp"
#include "open_api/presence/presence_live.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::testing {
namespace {

// Reads presence and away data through the open routes, mostly from rows written straight into the
// tables, and saves the policy through its own route. Rows for the live view need today's date,
// because a state from an earlier work date is shown as unknown; the away feed uses fixed dates in
// January 2024. Keys with the wrong scope and malformed input pin down the order of refusals:
// query or body first, then the key. One plain test calls the away time functions directly,
// without the fixture.
class PresenceViews : public PresenceTest {
protected:
    // Work dates are local, so the UTC date would be the wrong day for part of each day and the
    // rows would show as unknown.
    static std::string today() { return ta::local_date_text(ta::unix_now()); }

    // A state row written straight into the table.
    static void put_state(const GatewayOrg& org, std::int32_t user, const std::string& state, const std::string& date,
                          const std::string& since_sql, const std::string& zone = "") {
        // since_sql goes in unquoted, so that callers can pass an expression such as now() -
        // interval '20 minutes'; the other texts pass through sql_text. now() is fixed within a
        // statement, so both time columns get the same value.
        exec("INSERT INTO attendance_native.presence_states (org_num, user_id, state, work_date, state_since, "
             "last_seen_at, zone) VALUES (" + std::to_string(org.num) + ", " + std::to_string(user) + ", " +
             sql_text(state) + ", " + sql_text(date) + ", " + since_sql + ", " + since_sql + ", " + sql_text(zone) + ")");
    }
};

constexpr std::string_view kLive = "/api/open/v1/attendance/presence/live";
constexpr std::string_view kAwayEvents = "/api/open/v1/attendance/away/events";
constexpr std::string_view kPolicy = "/api/open/v1/attendance/away/policy";
constexpr std::string_view kReport = "/api/open/v1/attendance/away/report";

TEST(PresenceLiveAwayTime, LunchIsNotAwayTimeAndTheThresholdDecides) {
    ta::AwayPolicy policy;  // lunch 12:00-13:30 excluded, threshold 15
    // Times are minutes of the day: 11 * 60 + 50 is 710 and 13 * 60 + 40 is 820, so 110 minutes
    // have passed, and without the 90 of lunch 20 remain.
    std::int64_t since = *ta::local_minute_to_epoch("2026-03-02", 11 * 60 + 50);
    std::int64_t now = *ta::local_minute_to_epoch("2026-03-02", 13 * 60 + 40);
    std::int64_t seconds = open_api::presence::live_away_seconds(since, now, "2026-03-02", policy);
    EXPECT_EQ(seconds / 60, 20);
    EXPECT_TRUE(open_api::presence::is_abnormal_away(seconds, policy));
    // A start 60 seconds ahead of now gives 0, not a negative time.
    EXPECT_EQ(open_api::presence::live_away_seconds(now + 60, now, "2026-03-02", policy), 0);
    policy.lunch_start_minute = 900;  // a window the wrong way round is not subtracted
    policy.lunch_end_minute = 800;
    EXPECT_EQ(open_api::presence::live_away_seconds(since, now, "2026-03-02", policy) / 60, 110);
    // With a threshold of 0 one second is abnormal and none is not, the same rule that intake
    // applies to a closed segment.
    policy.threshold_minutes = 0;
    EXPECT_TRUE(open_api::presence::is_abnormal_away(1, policy));
    EXPECT_FALSE(open_api::presence::is_abnormal_away(0, policy));
}

TEST_F(PresenceViews, TheLiveViewShowsTodaysStatesAndCountsTheWholeScope) {
    GatewayOrg org = make_org();
    // Two of the four employees sit in the department below this one, so a query by the parent's
    // id has to take in the whole branch.
    std::int32_t dept = insert_department(db(), {.org_num = org.num, .name = "研发"});
    std::int32_t sub = insert_department(db(), {.org_num = org.num, .name = "平台", .pid = dept});
    // The blanks around real_name must not reach the answer, which gives the first user_name as
    // "on".
    auto staff = [&](const std::string& name, std::int32_t department) {
        std::int32_t role = insert_role(db(), {.org_num = org.num, .title = "员工", .rules = "", .scope = 0});
        return insert_account(db(), {.org_num = org.num, .username = name, .real_name = " " + name + " ", .role_id = role,
                                     .department_id = department});
    };
    std::int32_t on = staff("on", dept), away = staff("away", sub), old = staff("old", dept), leave = staff("leave", sub);
    // This account has a state row for today but enters no count: the organisation's total below
    // is 5, the four employees and the administrator.
    std::int32_t disabled = insert_account(db(), {.org_num = org.num, .username = "off", .disable = 0});
    put_state(org, on, "on_duty", today(), "now() - interval '1 hour'", "A区");
    put_state(org, away, "away", today(), "now() - interval '20 minutes'", "b区");
    // This row says on_duty but belongs to a past work date, so the employee is listed as unknown
    // with an empty state_since.
    put_state(org, old, "on_duty", "2000-01-01", "now() - interval '1 day'");
    put_state(org, disabled, "on_duty", today(), "now()");
    // This employee has no presence row; the daily record with status trip is what the view shows
    // as leave.
    exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) VALUES (" +
         std::to_string(org.num) + ", " + std::to_string(leave) + ", " + sql_text(today()) + ", 'trip')");
    // Lunch counts as away time here because the test may run at any hour: with the lunch window
    // on, the 20 minutes would shrink around midday and the expected numbers would fail.
    exec("INSERT INTO attendance_native.away_policies (org_num, exclude_lunch_break, threshold_minutes) VALUES (" +
         std::to_string(org.num) + ", false, 15)");
    // away:read opens this view too, although the refusal for a missing scope names presence:read.
    ApiKey key = insert_key(org, {.scopes = {"away:read"}});

    // page=3 has no effect: all four employees still come back.
    auto r = call("GET", std::string(kLive) + "?department_id=" + std::to_string(dept) + "&page=3", bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["date"], today());
    EXPECT_EQ(body["threshold_minutes"], 15);
    // The states add up to the total, 1 + 1 + 0 + 1 + 1 = 4. abnormal_away is a part of away and
    // is not added again.
    EXPECT_EQ(body["summary"], (Json{{"total", 4}, {"on_duty", 1}, {"away", 1}, {"abnormal_away", 1}, {"off_duty", 0},
                                     {"leave", 1}, {"unknown", 1}}));
    ASSERT_EQ(body["items"].size(), 4u);
    // Ordered by department, then id.
    EXPECT_EQ(body["items"][0]["user_id"], on);
    EXPECT_EQ(body["items"][0]["user_name"], "on");
    EXPECT_EQ(body["items"][0]["department_name"], "研发");
    EXPECT_EQ(body["items"][1]["state"], "unknown");
    EXPECT_EQ(body["items"][1]["state_since"], "");
    EXPECT_EQ(body["items"][2]["user_id"], away);
    EXPECT_EQ(body["items"][2]["away_minutes"], 20);
    EXPECT_EQ(body["items"][2]["is_abnormal_away"], true);
    EXPECT_EQ(body["items"][3]["state"], "leave");
    EXPECT_EQ(body["items"][3]["extra_json"], Json::object());

    // Filters narrow the items but not the summary, so the total must stay the same for every
    // query sent through here.
    auto filtered = [&](const std::string& query) {
        auto f = call("GET", std::string(kLive) + "?" + query, bearer(key));
        EXPECT_EQ(f.status, 200) << f.body;
        Json j = f.json();
        std::vector<std::int32_t> ids;
        for (const auto& item : j["items"]) ids.push_back(item["user_id"]);
        // The whole organisation: the four and the administrator.
        EXPECT_EQ(j["summary"]["total"], 5) << query;
        return ids;
    };
    EXPECT_EQ(filtered("state=away"), std::vector<std::int32_t>{away});
    // The state is matched by exact case, whereas the zone filter on the next line finds b区 by B区.
    EXPECT_EQ(filtered("state=AWAY"), std::vector<std::int32_t>{});
    EXPECT_EQ(filtered("zone=B%E5%8C%BA"), std::vector<std::int32_t>{away});
    EXPECT_EQ(filtered("only_abnormal_away=true"), std::vector<std::int32_t>{away});
    // A blank or empty filter counts as no filter.
    EXPECT_EQ(filtered("state=%20&zone=").size(), 5u);

    GatewayOrg other = make_org();
    std::int32_t foreign = insert_department(db(), {.org_num = other.num, .name = "别家"});
    // A department of another organisation gives an empty view, not an error.
    auto empty = call("GET", std::string(kLive) + "?department_id=" + std::to_string(foreign), bearer(key));
    EXPECT_EQ(empty.json()["summary"]["total"], 0);
    EXPECT_EQ(empty.json()["items"], Json::array());
}

TEST_F(PresenceViews, QueriesThatDoNotParseAreRefusedBeforeTheKeyCheck) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"presence:read"}});
    // 3000000000 exceeds the 32-bit limit of 2147483647, and only_abnormal_away accepts true but
    // not 1. An empty number and a repeated member are refused as well.
    for (std::string query : {"department_id=abc", "department_id=", "department_id=3000000000",
                              "only_abnormal_away=1", "state=a&state=b"}) {
        auto r = call("GET", std::string(kLive) + "?" + query, bearer(key));
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
    }
    // The cursor has 20 digits, while the largest signed 64-bit number has 19.
    for (std::string query : {"limit=abc", "after_id=99999999999999999999"}) {
        auto r = call("GET", std::string(kAwayEvents) + "?" + query, bearer(key));
        EXPECT_EQ(r.status, 400) << query;
    }
    // The two counts are joined as text, so "00" means zero for each route.
    EXPECT_EQ(routed_calls(key, "ta.presence.live") + routed_calls(key, "ta.away.events"), "00");
    ApiKey writer = insert_key(org, {.scopes = {"presence:write"}});
    // Nothing is wrong with this query, so the key is judged: the write scope does not include
    // reading, and the refusal is logged.
    auto refused = call("GET", std::string(kLive), bearer(writer));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：presence:read"));
    EXPECT_EQ(log_rows(writer, 1)[0]["ok"], false);
}

TEST_F(PresenceViews, TheAwayFeedPagesByIdWithItsFilters) {
    GatewayOrg org = make_org();
    std::int32_t dept = insert_department(db(), {.org_num = org.num, .name = "研发"});
    std::int32_t role = insert_role(db(), {.org_num = org.num, .title = "员工", .rules = "", .scope = 0});
    std::int32_t alice = insert_account(db(), {.org_num = org.num, .username = "alice", .role_id = role,
                                               .department_id = dept, .user_num = "E-7"});
    std::int32_t bob = insert_account(db(), {.org_num = org.num, .username = "bob", .role_id = role});
    // Inserts a segment that went out at 10:00 local time and has no return, whatever its status.
    // Ids grow in the order of the calls, and the expected pages rest on that.
    auto segment = [&](std::int32_t user, const std::string& date, const std::string& status, const std::string& source) {
        return id_of("INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, status, source_type, "
                     "extra_json) VALUES (" + std::to_string(org.num) + ", " + std::to_string(user) + ", " +
                     sql_text(date) + ", " + sql_text(date + " 10:00+08") + ", " + sql_text(status) + ", " +
                     sql_text(source) + ", '{\"k\": 1}') RETURNING id");
    };
    std::int64_t a1 = segment(alice, "2024-01-05", "returned", "punch_derived");
    std::int64_t a2 = segment(alice, "2024-01-06", "ongoing", "presence_api");
    // Its date is earlier than that of a2, so a feed sorted by date would put it on the first page
    // and break the cursor checks.
    std::int64_t b1 = segment(bob, "2024-01-05", "abnormal", "presence_api");
    ApiKey key = insert_key(org, {.scopes = {"presence:read"}});
    auto page = [&](const std::string& query) {
        auto r = call("GET", std::string(kAwayEvents) + "?from=2024-01-01&to=2024-01-31&" + query, bearer(key));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    };
    Json first = page("limit=2");
    EXPECT_EQ(first["items"].size(), 2u);
    // next_after_id is the id of the last row given; sent back as after_id, it continues right
    // behind that row.
    EXPECT_EQ(first["pagination"], (Json{{"count", 2}, {"has_more", true}, {"next_after_id", a2}}));
    EXPECT_EQ(first["items"][0]["id"], a1);
    EXPECT_EQ(first["items"][0]["out_at"], "2024-01-05 10:00:00");
    // A segment without a return shows an empty text, not null.
    EXPECT_EQ(first["items"][0]["return_at"], "");
    EXPECT_EQ(first["items"][0]["department_name"], "研发");
    EXPECT_EQ(first["items"][0]["extra_json"], (Json{{"k", 1}}));
    Json second = page("limit=2&after_id=" + std::to_string(a2));
    EXPECT_EQ(second["pagination"], (Json{{"count", 1}, {"has_more", false}, {"next_after_id", b1}}));
    // Past the end the cursor comes back unchanged, so a caller can keep polling with it and pick
    // up later rows.
    Json past = page("after_id=" + std::to_string(b1));
    EXPECT_EQ(past["pagination"], (Json{{"count", 0}, {"has_more", false}, {"next_after_id", b1}}));
    // A negative cursor starts at the beginning, and limits below 1 are raised to 1 instead of
    // being refused.
    EXPECT_EQ(page("after_id=-4")["pagination"]["count"], 3);
    EXPECT_EQ(page("limit=0")["items"].size(), 1u);
    EXPECT_EQ(page("limit=-5")["items"].size(), 1u);

    auto ids = [](const Json& j) {
        std::vector<std::int64_t> out;
        for (const auto& item : j["items"]) out.push_back(item["id"]);
        return out;
    };
    // The part after emp: is compared with the employee number, here E-7, regardless of case.
    EXPECT_EQ(ids(page("user_ref=emp:e-7")), (std::vector<std::int64_t>{a1, a2}));
    EXPECT_EQ(ids(page("user_ref=%20%20")).size(), 3u);
    EXPECT_EQ(ids(page("status=ongoing")), std::vector<std::int64_t>{a2});
    EXPECT_EQ(ids(page("source_type=presence_api&status=%20")), (std::vector<std::int64_t>{a2, b1}));
    // Bob has no department, so his segment drops out.
    EXPECT_EQ(ids(page("department_id=" + std::to_string(dept))), (std::vector<std::int64_t>{a1, a2}));
    // Dates compare as text: "2024-1-5" sorts after every "2024-01-.." date.
    auto text_range = call("GET", std::string(kAwayEvents) + "?from=2024-1-5&to=2024-12-31", bearer(key));
    EXPECT_EQ(text_range.json()["items"].size(), 0u);
    // A range that ends before it begins is empty, not an error.
    auto backwards = call("GET", std::string(kAwayEvents) + "?from=2024-02-01&to=2024-01-01", bearer(key));
    EXPECT_EQ(backwards.json()["items"].size(), 0u);

    // An unknown person is a 404, so a mistyped reference is not taken for someone without
    // absences.
    auto nobody = call("GET", std::string(kAwayEvents) + "?user_ref=ghost", bearer(key));
    EXPECT_EQ(nobody.status, 404);
    EXPECT_EQ(nobody.json()["code"], "USER_NOT_FOUND");
    // Without dates: this month so far.
    Json defaults = call("GET", std::string(kAwayEvents), bearer(key)).json();
    // The first 8 characters are year and month with their dashes: 2026-03-02 becomes 2026-03-01.
    EXPECT_EQ(defaults["from"], today().substr(0, 8) + "01");
    EXPECT_EQ(defaults["to"], today());
}

TEST_F(PresenceViews, ThePolicyReadsAndSavesItsTenFields) {
    GatewayOrg org = make_org();
    ApiKey reader = insert_key(org, {.scopes = {"presence:read"}});
    ApiKey writer = insert_key(org, {.scopes = {"settings:write"}});
    Json defaults = {{"ok", true},
                     {"enabled", true},
                     {"threshold_minutes", 15},
                     {"min_record_minutes", 0},
                     {"exclude_lunch_break", true},
                     {"lunch_start_minute", 720},
                     {"lunch_end_minute", 810},
                     {"only_during_shift", true},
                     {"exempt_approved_field", true},
                     {"notify_dingtalk", false},
                     {"notify_admin_user_ids", Json::array()}};
    // No policy row exists yet, so the answer consists of the defaults. The bodies are compared as
    // text, so the order of the members counts too.
    auto got = call("GET", kPolicy, bearer(reader));
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.body, defaults.dump());

    // The console's fields beyond the open ten stay as the console saved them.
    exec("INSERT INTO attendance_native.away_policies (org_num, bounce_ignore_seconds, work_hours_mode, threshold_minutes) "
         "VALUES (" + std::to_string(org.num) + ", 60, 'presence_sum', 40)");
    // Values above the range are pulled to its edge: 600 to 480, and 1500 to 1439, the last minute
    // of a day. Ids of 0 and below are dropped, but the repeated 7 stays. The window is saved with
    // its start after its end, in which case live_away_seconds subtracts no lunch.
    auto put = call("PUT", kPolicy, bearer(writer),
                    Json{{"threshold_minutes", 600}, {"lunch_start_minute", 1500}, {"lunch_end_minute", 800},
                         {"notify_admin_user_ids", {0, -3, 7, 7, 9}}, {"work_hours_mode", "whatever"}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.body, R"({"ok":true})");
    // work_hours_mode keeps the console's value although the request carried another one.
    EXPECT_EQ(q("SELECT threshold_minutes || '|' || lunch_start_minute || '|' || lunch_end_minute || '|' || "
                "notify_admin_user_ids::text || '|' || bounce_ignore_seconds || '|' || work_hours_mode FROM "
                "attendance_native.away_policies WHERE org_num = " + std::to_string(org.num)),
              "480|1439|800|{7,7,9}|60|presence_sum");
    // The key's spec names no actor, and the audit shows the administrator in that place.
    EXPECT_EQ(q("SELECT actor || '|' || resource_id FROM ruvodev_native.audit WHERE action = 'ta.away.policy' AND org = " +
                std::to_string(org.num)),
              std::to_string(org.admin_id) + "|" + std::to_string(org.num));
    // An absent member takes its default, not the stored value.
    ASSERT_EQ(call("PUT", kPolicy, bearer(writer), Json{{"enabled", false}}).status, 200);
    Json after = call("GET", kPolicy, bearer(reader)).json();
    EXPECT_EQ(after["enabled"], false);
    // The save replaces the open fields as a set, so 480 and 1439 fall back to 15 and 720. A
    // caller that wants to change one field must send the others along.
    EXPECT_EQ(after["threshold_minutes"], 15);
    EXPECT_EQ(after["lunch_start_minute"], 720);

    // Refusals: the body first, then the key.
    auto wrong_type = call("PUT", kPolicy, bearer(writer), Json{{"bounce_ignore_seconds", "30"}});
    EXPECT_EQ(wrong_type.status, 422);
    // No key is sent, so the 415 shows that the content type is judged first.
    auto not_json = call("PUT", kPolicy, {{"Content-Type", "text/plain"}});
    EXPECT_EQ(not_json.status, 415);
    EXPECT_EQ(call("GET", kPolicy, bearer(writer)).body,
              open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：presence:read"));
    std::int32_t auditor = employee(org, "auditor", 1, /*readonly=*/true);
    // Scope and body are both in order, so the refusal stems from the read-only actor.
    ApiKey readonly = insert_key(org, {.scopes = {"settings:write"}, .actor = auditor});
    EXPECT_EQ(call("PUT", kPolicy, bearer(readonly), Json::object()).json()["code"], "READONLY_ACTOR");
}

TEST_F(PresenceViews, TheReportIsTheWholeOrganisationsWithoutAnEnvelope) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, {.scopes = {"reports:read"}});
    // The dates lie 366 days apart, the longest span accepted; one day more is refused below.
    // min_minutes is lowered from 1000 to 480 and the threshold raised from -1 to 0.
    auto r = call("GET", std::string(kReport) + "?from=2026-01-01&to=2027-01-02&min_minutes=1000&threshold=-1", bearer(key));
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_FALSE(body.contains("ok"));
    EXPECT_EQ(body["from"], "2026-01-01");
    EXPECT_EQ(body["min_minutes"], 480);
    EXPECT_EQ(body["summary"]["threshold_minutes"], 0);
    auto too_long = call("GET", std::string(kReport) + "?from=2026-01-01&to=2027-01-03", bearer(key));
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(too_long.body, open_error("ATTENDANCE_ERROR", "单次离岗报表查询跨度不能超过 366 天"));
    // The report insists on the form of a date, unlike the away feed, which compares dates as
    // text.
    EXPECT_EQ(call("GET", std::string(kReport) + "?from=2026/03/05", bearer(key)).json()["error"],
              "起始日期格式无效，请使用 YYYY-MM-DD");
    EXPECT_EQ(call("GET", std::string(kReport) + "?only_abnormal=1", bearer(key)).status, 400);
    // The report has a scope of its own, which presence:read does not cover.
    ApiKey reader = insert_key(org, {.scopes = {"presence:read"}});
    EXPECT_EQ(call("GET", kReport, bearer(reader)).body,
              open_error("INSUFFICIENT_SCOPE", "当前 API Key 缺少所需权限：reports:read"));
}

}  // namespace
}  // namespace tessaro::testing
