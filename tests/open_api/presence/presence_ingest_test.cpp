// Presence event intake through the real server: the body forms and their refusals, the batch bounds,
// per-event results, replays, newest-wins whatever the order, away segments opened and closed with
// lunch and exemptions, the webhook events, and that one event's writes stand or fall together.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <map>
#include <random>

#include "open_api/presence/presence_fixture.hpp"

namespace tessaro::testing {
namespace {

// Posts events to a running server over HTTP and then reads the database to see what they left
// behind. Each test makes its own organisation, so counts taken by organisation start from zero.
// One event can leave a row of its own, a moved state row, an away segment and queued webhook
// payloads, and the tests compare these with the per-item results in the answer. Tests that count
// announcements subscribe the organisation before they post. Event times are mostly fixed in March
// 2026, so that work dates and durations come out the same on every run.
class PresenceIngest : public PresenceTest {};

// The write scope alone is enough for the calls made with this key; the read-only test builds its
// own spec because it must also name an actor.
KeySpec writer() { return {.scopes = {"presence:write"}}; }

// This body uses the other member names: timestamp, location_text and event_id end up as the
// event's time, its zone and external_event_id. The type is sent in capitals with blanks around it
// and stored as away_start, so neither matters.
TEST_F(PresenceIngest, ASingleEventIsABatchOfOneAndMovesTheState) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    auto r = post_events(key, {{"user_id", alice}, {"event_type", "  AWAY_START "}, {"timestamp", "2026-03-02 09:00:00"},
                               {"location_text", "A区"}, {"event_id", "e-1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["succeeded"], 1);
    EXPECT_EQ(body["failed"], 0);
    ASSERT_EQ(body["results"].size(), 1u);
    Json item = body["results"][0];
    EXPECT_EQ(item["index"], 0);
    EXPECT_EQ(item["state"], "away");
    EXPECT_EQ(item["external_event_id"], "e-1");
    EXPECT_EQ(item["idempotent_replay"], false);
    EXPECT_TRUE(item["away_event_id"].is_number());
    // The answer's event_id is the number of the stored row, while the event_id that was sent is
    // the caller's own text and comes back as external_event_id.
    std::string event = std::to_string(item["event_id"].get<std::int64_t>());
    // verify_mode and device_name were not sent, so this also pins the values stored in their
    // absence. A NULL in one column would turn the whole joined text into NULL.
    EXPECT_EQ(q("SELECT event_type || '|' || work_date || '|' || zone || '|' || verify_mode || '|' || device_name || "
                "'|' || external_event_id FROM attendance_native.presence_events WHERE id = " + event),
              "away_start|2026-03-02|A区|face|第三方视觉/在岗监测|e-1");
    // The first event sets both state_since and last_seen_at to its own time, and the row points
    // at the segment named in the answer.
    EXPECT_EQ(state_row(org, alice), "away|2026-03-02|2026-03-02 09:00:00|2026-03-02 09:00:00|" +
                                         std::to_string(item["away_event_id"].get<std::int64_t>()));
    // An employee without a state row counts as unknown, so the very first away_start is already a
    // change.
    Json changed = queued(org, "attendance.presence.changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["previous_state"], "unknown");
    EXPECT_EQ(changed[0]["state"], "away");
    EXPECT_EQ(changed[0]["zone"], "A区");
    // resource_id holds the number of events that succeeded, here 1, and not the id of an event.
    EXPECT_EQ(q("SELECT action || '|' || resource_id FROM ruvodev_native.audit WHERE org = " + std::to_string(org.num) +
                " AND action = 'ta.presence.event'"),
              "ta.presence.event|1");
    // The call log and the audit name the same call differently: ta.presence.ingest here,
    // ta.presence.event above.
    Json log = log_rows(key, 1);
    EXPECT_EQ(log[0]["action"], "ta.presence.ingest");
    EXPECT_EQ(log[0]["status_code"], 200);
}

TEST_F(PresenceIngest, BodiesOfNeitherFormAreRefusedBeforeTheKeyCheck) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    const Json one = {{"user_id", alice}, {"event_type", "on_duty"}};
    // One item of the wrong shape spoils its whole batch at this stage, as the second and third
    // bodies show. An item of the right shape with a bad value fails alone, inside an answer of
    // 200.
    const Json cases[] = {
        {{"items", {one}}, {"events", {one}}},                   // a key together with its alias
        {{"items", {{{"user_id", "7"}, {"event_type", "on_duty"}}}}},  // a numeric text as the id
        {{"items", {{{"user_id", alice}}}}},                      // no event type
        {{"user_id", alice}, {"event_type", "on_duty"}, {"device_code", nullptr}},  // null for a text
        {{"user_id", alice}, {"event_type", "on_duty"}, {"event_id", "a"}, {"external_event_id", "b"}},
    };
    for (const auto& body : cases) {
        auto r = post_events(key, body);
        EXPECT_EQ(r.status, 422) << body.dump();
        EXPECT_NE(r.body.find("data did not match any variant of untagged enum OpenPresenceIngestPayload"),
                  std::string::npos)
            << r.body;
    }
    // No key is sent at all and the answer is still 415, so the content type is judged before the
    // key.
    auto not_json = call("POST", kEvents, {{"Content-Type", "text/plain"}}, std::nullopt);
    EXPECT_EQ(not_json.status, 415);
    // The key check never ran (the key gate logs such calls under its own action).
    EXPECT_EQ(routed_calls(key, "ta.presence.ingest"), "0");
    EXPECT_EQ(count_of("attendance_native.presence_events", org), "0");
}

// Just outside both limits, 0 and 501 events are refused; a batch of exactly 500 passes in
// FiveHundredEventsKeepTheNewestWhateverTheirOrder.
TEST_F(PresenceIngest, TheBatchHoldsOneToFiveHundredEvents) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    const std::string refusal = open_error("INVALID_PARAMS", "单次上报在岗/离岗事件须为 1–500 条");
    auto empty = post_events(key, {{"items", Json::array()}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, refusal);
    Json many = Json::array();
    for (int i = 0; i < 501; ++i) many.push_back({{"user_id", alice}, {"event_type", "present"}});
    // The long batch goes under events and the empty one under items, so the bound is tested for
    // both names.
    auto too_many = post_events(key, {{"events", many}});
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(too_many.body, refusal);
    // The refusal is logged for the key, so the size is checked after the key, whereas a body of
    // the wrong form does not get that far.
    Json rows = log_rows(key, 2);
    EXPECT_EQ(rows[0]["error_code"], "INVALID_PARAMS");
    EXPECT_EQ(count_of("attendance_native.presence_events", org), "0");
}

TEST_F(PresenceIngest, ItemFailuresAreReportedAndTheOthersProcessed) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    // Four items fail for four different reasons and the last is good, so a failure must not stop
    // the batch. The fourth fails because its extra_json is the text "{}" and not an object.
    Json items = {
        {{"user_id", alice}, {"event_type", "lunch"}},
        {{"username", "nobody"}, {"event_type", "on_duty"}, {"external_event_id", "x"}},
        {{"user_id", alice}, {"event_type", "on_duty"}, {"occurred_at", "yesterday"}},
        {{"user_id", alice}, {"event_type", "on_duty"}, {"extra_json", "{}"}},
        {{"employee_no", "ALICE"}, {"event_type", "enter"}},
    };
    auto r = post_events(key, {{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["succeeded"], 1);
    EXPECT_EQ(body["failed"], 4);
    // The codes stand in the order of the items: result i must answer item i.
    const char* codes[] = {"INVALID_EVENT_TYPE", "USER_NOT_FOUND", "INVALID_TIMESTAMP", "INVALID_EXTRA_JSON"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(body["results"][i]["code"], codes[i]);
        EXPECT_EQ(body["results"][i]["ok"], false);
    }
    // The caller's id is returned for a failed item too, which lets the sender match the failure
    // to its own record. An item sent without one gets an empty text, not null, as the last result
    // shows.
    EXPECT_EQ(body["results"][1]["external_event_id"], "x");
    EXPECT_EQ(body["results"][1]["error"], "未在本组织找到匹配员工（支持 user_id / external_id / employee_no / card_no / username）");
    EXPECT_EQ(body["results"][4]["user_id"], alice);
    EXPECT_EQ(body["results"][4]["external_event_id"], "");
}

// Failed items do not make the request an error. The audit row is written all the same, with 0 as
// its count, so its presence does not prove that an event was stored.
TEST_F(PresenceIngest, WhenEveryItemFailsTheAnswerIsStill200AndTheAuditCountsNone) {
    GatewayOrg org = make_org();
    ApiKey key = insert_key(org, writer());
    auto r = post_events(key, {{"user_id", 999999}, {"event_type", "on_duty"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["succeeded"], 0);
    EXPECT_EQ(r.json()["results"][0]["error"], "未在本组织找到指定 user_id 的员工");
    EXPECT_EQ(q("SELECT resource_id FROM ruvodev_native.audit WHERE org = " + std::to_string(org.num) +
                " AND action = 'ta.presence.event'"),
              "0");
}

TEST_F(PresenceIngest, ARepeatedEventIdIsAReplayWithoutWrites) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    // The time is given as epoch seconds here: 1772413200 is 2026-03-02 09:00 local time.
    Json ev = {{"user_id", alice}, {"event_type", "exit"}, {"external_event_id", " r-1 "}, {"occurred_at", 1772413200}};
    // Both copies travel in one request, so the second must recognise an id first used by the item
    // before it.
    auto r = post_events(key, {{"items", {ev, ev}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json first = r.json()["results"][0], second = r.json()["results"][1];
    // A replay answers with the ids from the first processing, so a sender that lost the first
    // answer can still learn them. Its state is null because it moves none; callers must not read
    // that as a state.
    EXPECT_EQ(second["idempotent_replay"], true);
    EXPECT_EQ(second["event_id"], first["event_id"]);
    EXPECT_EQ(second["away_event_id"], first["away_event_id"]);
    EXPECT_TRUE(second["state"].is_null());
    EXPECT_EQ(count_of("attendance_native.presence_events", org), "1");
    EXPECT_EQ(queued(org, "attendance.presence.changed").size(), 1u);
    // The checks before the replay still apply.
    Json bad = ev;
    // The external id is already stored, yet the bad time is reported instead of a replay.
    bad["occurred_at"] = "not a time";
    EXPECT_EQ(post_events(key, bad).json()["results"][0]["code"], "INVALID_TIMESTAMP");
}

// The fault this guards: an event older than the newest one seen moved no state but still announced
// a change of state.
TEST_F(PresenceIngest, AnOlderEventChangesNoStateAndAnnouncesNothing) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    // The batch runs backwards in time: the second item, at 09:00, is older than the away_start at
    // 10:00.
    auto r = post_events(key, {{"items",
                                {{{"user_id", alice}, {"event_type", "away_start"}, {"occurred_at", "2026-03-02 10:00"}},
                                 {{"user_id", alice}, {"event_type", "on_duty"}, {"occurred_at", "2026-03-02 09:00"},
                                  {"verify_mode", "card"}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(state_row(org, alice).substr(0, 5), "away|");
    // The older event still overwrites last_event_type and verify_mode. These columns follow the
    // last event received while state follows the newest by time, so on_duty beside a state of
    // away is a valid row.
    EXPECT_EQ(q("SELECT last_event_type || '|' || verify_mode FROM attendance_native.presence_states WHERE user_id = " +
                std::to_string(alice)),
              "on_duty|card");
    // The one payload is the move from unknown to away; the 09:00 event adds none.
    EXPECT_EQ(queued(org, "attendance.presence.changed").size(), 1u);
}

TEST_F(PresenceIngest, FiveHundredEventsKeepTheNewestWhateverTheirOrder) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    std::int32_t bob = employee(org, "bob");
    ApiKey key = insert_key(org, writer());
    // The position in this list decides who gets what: even i go to alice, who gets on_duty,
    // off_duty and present, and odd i go to bob, who gets away_start, exit and away_end.
    // Reordering the words changes the end states expected below.
    const char* words[] = {"on_duty", "away_start", "off_duty", "exit", "present", "away_end"};
    std::vector<int> order(500);
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed keeps the shuffled order the same from run to run with one standard library,
    // so a failure can be repeated.
    std::mt19937 shuffle_with(30);
    std::shuffle(order.begin(), order.end(), shuffle_with);
    Json items = Json::array();
    // Steps of 7 seconds give every event its own time, so the newest is not a tie. The last lies
    // 499 * 7 = 3493 seconds after the base, before 10:00, so all share one work date.
    const std::int64_t base = 1772413200;  // 2026-03-02 09:00 local
    for (int i : order)
        items.push_back({{"user_id", i % 2 ? bob : alice}, {"event_type", words[i % 6]}, {"occurred_at", base + i * 7}});
    auto r = post_events(key, {{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    // Events that arrive too late to move the state count as succeeded too.
    EXPECT_EQ(r.json()["succeeded"], 500);
    // Newest for alice: i = 498 (498 % 6 = 0, on_duty); for bob: i = 499 (499 % 6 = 1, away_start).
    EXPECT_EQ(q("SELECT state || '|' || extract(epoch FROM last_seen_at)::int8 FROM attendance_native.presence_states "
                "WHERE user_id = " + std::to_string(alice)),
              "on_duty|" + std::to_string(base + 498 * 7));
    EXPECT_EQ(q("SELECT state || '|' || extract(epoch FROM last_seen_at)::int8 FROM attendance_native.presence_states "
                "WHERE user_id = " + std::to_string(bob)),
              "away|" + std::to_string(base + 499 * 7));
    // Every announced change is a real one: consecutive announcements of one employee differ.
    Json changed = queued(org, "attendance.presence.changed");
    // Holds the last announced state by employee. Payloads come oldest first, so previous_state
    // must equal the state announced before it; a gap would mean a change that was not announced.
    std::map<std::int64_t, std::string> last;
    for (const auto& c : changed) {
        std::int64_t user = c["user_id"];
        std::string prev = c["previous_state"];
        if (last.count(user)) {
            EXPECT_EQ(prev, last[user]);
        }
        EXPECT_NE(prev, c["state"].get<std::string>());
        last[user] = c["state"];
    }
    // The chain must end at the states found in the table, so the final change was announced as
    // well.
    EXPECT_EQ(last[alice], "on_duty");
    EXPECT_EQ(last[bob], "away");
}

TEST_F(PresenceIngest, AwaySegmentsOpenJoinAndCloseByThePolicy) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    auto send = [&](const char* type, const char* at) {
        auto r = post_events(key, {{"user_id", alice}, {"event_type", type}, {"occurred_at", at}, {"device_name", "门口"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["results"][0];
    };
    Json out = send("away_start", "2026-03-02 09:00:00");
    // An exit while a segment is open joins it. The state is away before and after, so no second
    // change is announced.
    Json again = send("exit", "2026-03-02 09:05:00");
    EXPECT_EQ(again["away_event_id"], out["away_event_id"]);
    EXPECT_EQ(queued(org, "attendance.presence.changed").size(), 1u);
    // The segment runs from the first out time, not from the 09:05 exit: 09:00 to 09:20 is 20
    // minutes, above the default threshold of 15 and therefore abnormal.
    Json back = send("on_duty", "2026-03-02 09:20:00");
    EXPECT_EQ(back["away_event_id"], out["away_event_id"]);
    std::string seg = std::to_string(out["away_event_id"].get<std::int64_t>());
    EXPECT_EQ(q("SELECT status || '|' || duration_minutes || '|' || is_abnormal || '|' || source_type || '|' || "
                "in_device_name || '|' || (source_event_id LIKE 'pres:" + std::to_string(alice) + ":%') "
                "FROM attendance_native.away_events WHERE id = " + seg),
              "abnormal|20|true|presence_api|门口|true");
    // The one attendance.away payload carries the full 20 minutes, so it stems from the closing,
    // not from the opening or the joining.
    Json away = queued(org, "attendance.away");
    ASSERT_EQ(away.size(), 1u);
    EXPECT_EQ(away[0]["duration_minutes"], 20);
    EXPECT_EQ(away[0]["source_type"], "presence_api");

    // Lunch 12:00-13:30 is not away time: 11:50 to 13:40 is 20 minutes.
    send("exit", "2026-03-02 11:50:00");
    // The 110 minutes lose the 90 of lunch. An enter closes the segment just as on_duty did.
    Json lunch = post_events(key, {{"user_id", alice}, {"event_type", "enter"}, {"occurred_at", "2026-03-02 13:40:00"}})
                     .json()["results"][0];
    EXPECT_EQ(q("SELECT duration_minutes FROM attendance_native.away_events WHERE id = " +
                std::to_string(lunch["away_event_id"].get<std::int64_t>())),
              "20");

    // A returning event before the out time leaves the segment open.
    send("away_start", "2026-03-02 15:00:00");
    // 14:00 lies before the out time of 15:00, so closing here would give a negative duration.
    Json early = send("away_end", "2026-03-02 14:00:00");
    EXPECT_TRUE(early["away_event_id"].is_null());
    // An open segment is never closed from the next work date.
    Json next_day = send("on_duty", "2026-03-03 08:00:00");
    EXPECT_TRUE(next_day["away_event_id"].is_null());
    // The row still open is the 15:00 segment; the first two were closed by their own returns.
    EXPECT_EQ(q("SELECT count(*) FROM attendance_native.away_events WHERE user_id = " + std::to_string(alice) +
                " AND return_at IS NULL"),
              "1");
}

TEST_F(PresenceIngest, ApprovedLeaveExemptsAndAZeroThresholdCountsEverySecond) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    // The leave from 09:00 to 12:00 covers the whole first absence, and its sub_type reappears in
    // exempt_reason.
    exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, sub_type, start_at, end_at, work_date, "
         "status) VALUES (" + std::to_string(org.num) + ", " + std::to_string(alice) +
         ", 'leave', '事假', '2026-03-02 09:00+08', '2026-03-02 12:00+08', '2026-03-02', 'approved')");
    // Sends an exit and an enter, then reads the segment named by the enter. If none was closed,
    // the id is null and get throws, which fails the test.
    auto close = [&](const char* out, const char* in) {
        post_events(key, {{"user_id", alice}, {"event_type", "exit"}, {"occurred_at", out}});
        Json r = post_events(key, {{"user_id", alice}, {"event_type", "enter"}, {"occurred_at", in}}).json()["results"][0];
        return q("SELECT status || '|' || duration_minutes || '|' || exempt_reason FROM attendance_native.away_events "
                 "WHERE id = " + std::to_string(r["away_event_id"].get<std::int64_t>()));
    };
    // The exempted hour is stored with a duration of 0, not 60.
    EXPECT_EQ(close("2026-03-02 09:30:00", "2026-03-02 10:30:00"), "exempted|0|已审批请假 (事假)");
    // Until here the organisation has no policy row and runs on the defaults; the new threshold
    // applies from the next event on.
    exec("INSERT INTO attendance_native.away_policies (org_num, threshold_minutes) VALUES (" + std::to_string(org.num) + ", 0)");
    // 30 seconds come to 0 whole minutes and are still abnormal, so the threshold is judged in
    // seconds. The absence of 0 seconds below is merely returned: a zero threshold still needs
    // more than nothing.
    EXPECT_EQ(close("2026-03-02 15:00:00", "2026-03-02 15:00:30"), "abnormal|0|");
    EXPECT_EQ(close("2026-03-02 16:00:00", "2026-03-02 16:00:00"), "returned|0|");
    // Monitoring switched off: no segment at all.
    exec("UPDATE attendance_native.away_policies SET enabled = false WHERE org_num = " + std::to_string(org.num));
    Json r = post_events(key, {{"user_id", alice}, {"event_type", "exit"}, {"occurred_at", "2026-03-02 17:00:00"}})
                 .json()["results"][0];
    EXPECT_TRUE(r["away_event_id"].is_null());
    // The exit moves the state although monitoring is off, so away without an active segment is a
    // valid row.
    EXPECT_EQ(q("SELECT state || '|' || coalesce(active_away_event_id::text, '-') FROM attendance_native.presence_states "
                "WHERE user_id = " + std::to_string(alice)),
              "away|-");
}

TEST_F(PresenceIngest, TheDeviceNamesTheEventAndIsMarkedOnline) {
    GatewayOrg org = make_org();
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    std::int64_t device = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type) VALUES (" +
                                std::to_string(org.num) + ", 'gate-1', '一号门', 'visual_terminal') RETURNING id");
    std::string long_url(2500, 'u');
    // The name has three sources: a known code, found despite its blanks, gives the device's name;
    // an unknown code serves as the name with no device id; without a code the default name is
    // stored. An empty verify_mode is kept, while an absent one becomes face.
    Json items = {{{"user_id", alice}, {"event_type", "enter"}, {"device_code", " gate-1 "}, {"snapshot_url", long_url}},
                  {{"user_id", alice}, {"event_type", "enter"}, {"device_code", "nope"}},
                  {{"user_id", alice}, {"event_type", "enter"}, {"verify_mode", ""}}};
    auto r = post_events(key, {{"items", items}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The url is cut from 2500 to 2000 characters, not refused. An absent one is stored as empty
    // text: with NULL the joined text would be NULL and string_agg would skip the row.
    EXPECT_EQ(q("SELECT string_agg(coalesce(device_id::text, '-') || ':' || device_name || ':' || length(snapshot_url) || "
                "':' || verify_mode, ',' ORDER BY id) FROM attendance_native.presence_events WHERE org_num = " +
                std::to_string(org.num)),
              std::to_string(device) + ":一号门:2000:face,-:nope:0:face,-:第三方视觉/在岗监测:0:");
    EXPECT_EQ(q("SELECT status || '|' || (last_heartbeat_at IS NOT NULL) FROM attendance_native.devices WHERE id = " +
                std::to_string(device)),
              "online|true");
}

// The fault this guards: the steps of one event ran without a transaction, so an event stored before
// its state write failed made the retry a replay, and the state was never written.
TEST_F(PresenceIngest, AFailedStateWriteLeavesNothingAndTheRetryRunsAfresh) {
    GatewayOrg org = make_org();
    subscribe(org);
    std::int32_t alice = employee(org, "alice");
    ApiKey key = insert_key(org, writer());
    // Makes the state write fail on demand, and just for the zone boom. The trigger is dropped
    // later but the function stays, so OR REPLACE lets the test run again on the same database.
    exec("CREATE OR REPLACE FUNCTION pg_temp_refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.zone = 'boom' THEN RAISE EXCEPTION 'state write refused'; END IF; RETURN NEW; END $$");
    exec("CREATE TRIGGER refuse_boom BEFORE INSERT OR UPDATE ON attendance_native.presence_states FOR EACH ROW "
         "EXECUTE FUNCTION pg_temp_refuse_boom()");
    // The external id is essential: without it the retry could not be mistaken for a replay.
    Json ev = {{"user_id", alice}, {"event_type", "exit"}, {"zone", "boom"}, {"external_event_id", "t-1"},
               {"occurred_at", "2026-03-02 09:00:00"}};
    Json failed = post_events(key, ev).json()["results"][0];
    // Must go before the retry, which sends the same zone.
    exec("DROP TRIGGER refuse_boom ON attendance_native.presence_states");
    EXPECT_EQ(failed["code"], "DB_ERROR");
    EXPECT_NE(failed["error"].get<std::string>().find("state write refused"), std::string::npos);
    // The event, its segment and its announcements must be gone along with the state row.
    EXPECT_EQ(count_of("attendance_native.presence_events", org), "0");
    EXPECT_EQ(count_of("attendance_native.away_events", org), "0");
    EXPECT_EQ(count_of("ruvodev_native.open_webhook_deliveries", org), "0");

    Json retried = post_events(key, ev).json()["results"][0];
    EXPECT_EQ(retried["ok"], true);
    EXPECT_EQ(retried["idempotent_replay"], false);
    EXPECT_EQ(state_row(org, alice).substr(0, 5), "away|");
    EXPECT_EQ(count_of("attendance_native.away_events", org), "1");
}

TEST_F(PresenceIngest, AReadOnlyActorIsRefused) {
    GatewayOrg org = make_org();
    std::int32_t auditor = employee(org, "auditor", 1, /*readonly=*/true);
    // The scope suffices, so the refusal comes from the actor behind the key. It covers the whole
    // call with 403 and is not a failed item inside a 200.
    ApiKey key = insert_key(org, {.scopes = {"presence:write"}, .actor = auditor});
    auto r = post_events(key, {{"user_id", auditor}, {"event_type", "on_duty"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, open_error("READONLY_ACTOR", "只读审计角色不可通过开放接口执行写操作"));
    EXPECT_EQ(count_of("attendance_native.presence_events", org), "0");
}

}  // namespace
}  // namespace tessaro::testing
