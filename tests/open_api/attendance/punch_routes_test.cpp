// Punches pushed through the open interface, through the real server: the single route answers the
// intake's outcome, the batch one result per item; references, times, terminals, directions and
// sources as the intake receives them; a batch sent again (also by several callers at once) stores
// every punch exactly once.
#include <gtest/gtest.h>

#include <thread>

#include "open_attendance_fixture.hpp"

namespace tessaro::testing {
namespace {

// Each test builds an organisation, sends punches to the single or batch route over HTTP, and
// checks the answer against the rows in attendance_native.punches. An item's event_id is stored as
// external_event_id, which is both the handle the tests use to find a row and the key by which a
// resend is recognised as a replay. The item test settles nine differing items in one batch, and
// the last test resends one batch from several threads before a final sequential call.
class OpenPunchRoutes : public OpenAttendanceTest {
protected:
    // The expression goes into the query as raw SQL and only the event id is quoted. A punch sent
    // without an event id is stored with an empty one, so passing "" finds it.
    static std::string punch_field(std::int32_t org, const std::string& event, const std::string& expr) {
        return q("SELECT " + expr + " FROM attendance_native.punches WHERE org_num = " + std::to_string(org) +
                 " AND external_event_id = " + sql_text(event));
    }
    static std::int64_t punches_of(std::int32_t org) {
        return count("FROM attendance_native.punches WHERE org_num = " + std::to_string(org));
    }
};

constexpr std::string_view kSingle = "/api/open/v1/attendance/punches";
constexpr std::string_view kBatch = "/api/open/v1/attendance/punches/batch";

TEST_F(OpenPunchRoutes, TheSingleRouteAnswersTheIntakesOutcomeAndReplaysByEventId) {
    Org o = make_attendance_org();
    // The number is stored as E-7 and sent as e-7, so the match must ignore case.
    insert_account(db(), {.org_num = o.org.num, .username = "zhang", .real_name = "张三", .user_num = std::string("E-7")});
    // No terminal is named, so the device name falls back to the interface's own label. "WeCom" is
    // not the exact lower-case channel word, so the source becomes open_api.
    Json item = {{"employee_no", "e-7"}, {"timestamp", 1767225600}, {"direction", " Enter "}, {"zone", "北门"},
                 {"event_id", "ev-1"}, {"source_type", "WeCom"}};
    auto first = open_json(o.key, "POST", kSingle, item);
    ASSERT_EQ(first.status, 200) << first.body;
    Json outcome = first.json();
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_EQ(outcome["punch_type"], "in");
    EXPECT_EQ(outcome["employee"]["name"], "张三");
    EXPECT_TRUE(outcome.contains("daily"));
    EXPECT_EQ(punch_field(o.org.num, "ev-1", "location_text || '|' || source_type || '|' || device_name || '|' || "
                                             "extract(epoch FROM punched_at)::int8"),
              "北门|open_api|Open API 接入|1767225600");

    // The unchanged item carries the same event_id, so the answer points to the first punch and no
    // second row appears.
    auto replay = open_json(o.key, "POST", kSingle, item);
    ASSERT_EQ(replay.status, 200);
    EXPECT_EQ(replay.json()["idempotent_replay"], true);
    EXPECT_EQ(replay.json()["punch_id"], outcome["punch_id"]);
    EXPECT_EQ(punches_of(o.org.num), 1);
    EXPECT_EQ(log_rows(o.key, 2)[1]["action"], "ta.punches.push");
}

TEST_F(OpenPunchRoutes, ItemsAreSettledAsTheIntakeExpectsThem) {
    Org o = make_attendance_org();
    Org other = make_attendance_org();
    std::int32_t li = insert_account(db(), {.org_num = o.org.num, .username = "li", .real_name = "李四"});
    // The same username exists in both organisations, so a lookup that ignored the organisation
    // could pick the wrong employee.
    std::int32_t stranger = insert_account(db(), {.org_num = other.org.num, .username = "li", .real_name = "外人"});
    id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, direction) VALUES (" +
                       std::to_string(o.org.num) + ", 'HK1', '海康门口', 'hikvision', 'out') RETURNING id");
    const std::int64_t t = 1767232800;
    // Items 0, 3, 4 and 8 succeed and the other five fail. Item 1 names a user_id from the other
    // organisation: the valid username beside it does not rescue it. Item 2 shows that user_id 0
    // counts as a reference that matches nobody, unlike item 3, which gives no reference and falls
    // to the acting employee. Item 4 sends milliseconds. Item 5 has both an unknown employee and
    // an unreadable time, so its error shows which check comes first.
    Json items = {
        {{"username", "LI"}, {"punched_at", t}, {"device_code", " HK1 "}, {"event_id", "a"}},                 // 0
        {{"user_id", stranger}, {"username", "li"}, {"punched_at", t + 60}, {"event_id", "b"}},               // 1
        {{"user_id", 0}, {"punched_at", t + 120}, {"event_id", "c"}},                                        // 2
        {{"punched_at", "2026-01-01 09:30"}, {"device_code", "NOPE"}, {"event_id", "d"}},                    // 3
        {{"username", "li"}, {"punched_at", (t + 180) * 1000}, {"source_type", "wecom"}, {"direction", "EXIT"},
         {"event_id", "e"}, {"device_code", "HK1"}},                                                          // 4
        {{"username", "nobody"}, {"punched_at", "later"}, {"event_id", "f"}},                                // 5
        {{"username", "li"}, {"punched_at", "later"}, {"event_id", "g"}},                                    // 6
        {{"username", "li"}, {"extra_json", {1}}, {"event_id", "h"}},                                        // 7
        {{"username", "li"}, {"punched_at", t + 240}, {"device_name", "前台"}, {"punch_type", "field"}},     // 8
    };
    // The list is sent under "events" here and under "items" in the other batch tests; the route
    // takes both names.
    auto r = open_json(o.key, "POST", kBatch, {{"events", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    // One failed item makes the batch's ok false, while the HTTP status stays 200 and the good
    // items are stored.
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["succeeded"], 4);
    EXPECT_EQ(a["failed"], 5);
    EXPECT_EQ(a["idempotent_replayed"], 0);
    ASSERT_EQ(a["results"].size(), 9u);
    // Failed items keep their place in the results, so a caller can match each result to what it
    // sent by index.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(a["results"][i]["index"], i);
    auto failure = [&](std::size_t i) {
        Json res = a["results"][i];
        return res["code"].get<std::string>() + " " + res["error"].get<std::string>();
    };
    EXPECT_EQ(failure(1), "USER_NOT_FOUND 未在本组织找到指定 user_id 的员工");
    EXPECT_EQ(failure(2), "USER_NOT_FOUND 未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）");
    // The employee is looked up before the time is read, so the unreadable time goes unreported.
    EXPECT_EQ(failure(5), "USER_NOT_FOUND 未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）");
    // The code has 17 characters and the space makes 18, so the wording after it is left open.
    EXPECT_EQ(failure(6).substr(0, 18), "INVALID_TIMESTAMP ");
    EXPECT_EQ(failure(7), "INVALID_EXTRA_JSON extra_json 必须是 JSON 对象（Key-Value 结构）");
    EXPECT_EQ(a["results"][8]["external_event_id"], "");
    EXPECT_EQ(a["results"][0]["ok"], true);
    EXPECT_EQ(a["results"][0]["idempotent_replay"], false);
    EXPECT_TRUE(a["results"][0]["signback"].is_object());

    // Joining with || gives NULL if any part is NULL, so a punch without a terminal needs the
    // coalesce to "-". For item 3 the text 09:30 is read as UTC+8: 1767225600 is midnight UTC, and
    // 5400 seconds later is 01:30 UTC, hence 1767231000.
    auto facts = [&](const std::string& ev) {
        return punch_field(o.org.num, ev, "user_id || '|' || punch_type || '|' || source_type || '|' || device_name || '|' || "
                                          "coalesce(device_id::text, '-') || '|' || extract(epoch FROM punched_at)::int8");
    };
    std::string hk = q("SELECT id FROM attendance_native.devices WHERE device_code = 'HK1' AND org_num = " +
                       std::to_string(o.org.num));
    // The terminal's direction and kind stand in for an undirected punch and an unknown source.
    EXPECT_EQ(facts("a"), std::to_string(li) + "|out|hikvision|海康门口|" + hk + "|" + std::to_string(t));
    // No reference: the acting employee (the key's actor); an unknown code is the device name.
    EXPECT_EQ(facts("d"), std::to_string(o.org.admin_id) + "|in|open_api|NOPE|-|1767231000");
    // Milliseconds, a channel word kept, an explicit direction.
    EXPECT_EQ(facts("e"), std::to_string(li) + "|out|wecom|海康门口|" + hk + "|" + std::to_string(t + 180));
    // Item 8 is the only stored punch without an event id, so the empty id finds exactly that row.
    EXPECT_EQ(punch_field(o.org.num, "", "punch_type || '|' || device_name"), "field|前台");
    // The rejected user_id must not leave a punch in the organisation it belongs to.
    EXPECT_EQ(punches_of(other.org.num), 0);
    // One call-log row for the whole batch, a successful call although items failed.
    Json rows = log_rows(o.key, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["action"], "ta.punches.batch_push");
    EXPECT_EQ(rows[0]["status_code"], 200);
    EXPECT_EQ(rows[0]["ok"], true);
}

TEST_F(OpenPunchRoutes, BatchSizesAreBounded) {
    Org o = make_attendance_org();
    Json none = {{"items", Json::array()}};
    // Both ends of the range give the same error: 0 items and 501 items.
    const std::string size = open_error("INVALID_PARAMS", "单批打卡回传条数须为 1–500 条");
    EXPECT_EQ(open_json(o.key, "POST", kBatch, none).body, size);
    Json many = Json::array();
    for (int i = 0; i < 501; ++i) many.push_back({{"event_id", "x" + std::to_string(i)}});
    EXPECT_EQ(open_json(o.key, "POST", kBatch, {{"items", many}}).body, size);
    // An oversized batch is refused as a whole; its first 500 items are not stored.
    EXPECT_EQ(punches_of(o.org.num), 0);
}

// 500 items for 50 employees, sent by four callers at once and then once more: every punch is stored
// once, every answer accounts for every item, and the last one reports all of them as replays.
TEST_F(OpenPunchRoutes, AResentBatchStoresEachPunchOnceEvenWhenSentConcurrently) {
    Org o = make_attendance_org();
    for (int e = 0; e < 50; ++e)
        insert_account(db(), {.org_num = o.org.num, .username = "emp" + std::to_string(e), .real_name = "员工"});
    Json items = Json::array();
    const std::int64_t base = 1767225600;
    // Item i goes to employee i % 50 at base + i * 97 seconds: item 57 is emp7 at base + 5529. One
    // employee's punches are thus 4850 seconds apart, and no two items share a time or an event
    // id.
    for (int i = 0; i < 500; ++i)
        items.push_back({{"username", "emp" + std::to_string(i % 50)}, {"punched_at", base + i * 97},
                         {"event_id", "batch-" + std::to_string(i)}});
    Json body = {{"items", items}};
    std::vector<HttpResult> answers(4);
    std::vector<std::thread> callers;
    // The threads only read the shared body and each writes its own slot in answers, which is
    // already at full size.
    for (auto& answer : answers) callers.emplace_back([&] { answer = open_json(o.key, "POST", kBatch, body); });
    for (auto& c : callers) c.join();
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 400);
        Json a = answer.json();
        // An item another caller stored first still counts as a success, so every caller sees 500.
        // How many were replays depends on the race and is not checked here.
        EXPECT_EQ(a["succeeded"], 500) << answer.body.substr(0, 400);
        EXPECT_EQ(a["failed"], 0);
    }
    EXPECT_EQ(punches_of(o.org.num), 500);
    // With 500 rows in total and no id held twice, each of the 500 event ids has exactly one row.
    EXPECT_EQ(count("FROM (SELECT external_event_id FROM attendance_native.punches WHERE org_num = " +
                    std::to_string(o.org.num) + " GROUP BY 1 HAVING count(*) > 1) d"),
              0);
    // With the other callers finished, the outcome is fixed: all 500 items are already stored, so
    // all are replays.
    auto last = open_json(o.key, "POST", kBatch, body);
    ASSERT_EQ(last.status, 200);
    EXPECT_EQ(last.json()["idempotent_replayed"], 500);
    EXPECT_EQ(last.json()["ok"], true);
    EXPECT_EQ(punches_of(o.org.num), 500);
}

}  // namespace
}  // namespace tessaro::testing
