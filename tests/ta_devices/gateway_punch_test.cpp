// The gateway's punches through the real server: the two body forms and their refusals, the answer per
// event (also for a malformed element, an unmatched face and a punch the intake refuses, so that the
// rest of a batch is kept), the matching of an event to an employee, the punch handed to the intake,
// and the replay of a resent or concurrently sent event.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ta_devices/device_server.hpp"

namespace tessaro::ta_devices {
namespace {

using testing::DeviceRoutes;
using testing::FakeTerminal;
using testing::HttpResult;
using testing::n;
using testing::q;

// Sends punches over HTTP as a terminal would, then checks both the JSON answer and the rows left
// in the database. The suite shares one organisation with two devices, a gate for both directions
// and a one-way exit, and five accounts that differ in the clues they can be found by. An event id
// is stored as "dev:", the device's id and the sent id, which is what replays and the counting
// queries rely on. Tests use their own id prefixes and times, so a new test needs ids not used
// elsewhere in the suite.
class GatewayPunches : public DeviceRoutes {
protected:
    static constexpr int kOrg = 7301;
    static void SetUpTestSuite() {
        // The extra columns and values are pasted into the INSERT, so each list starts with a
        // comma and both must keep the same order. The threshold of 0.8 is what later refuses
        // confidences of 0.5 and 0.1.
        device_id_ = device_with_token(kOrg, "gate", "tok-7301", ", location, npu_threshold", ", '一楼大厅', 0.8");
        out_device_ = device_with_token(kOrg, "exit", "tok-7301-out", ", direction", ", 'out'");
        // The mixed-case login and the staff number serve the matching test, and the deleted
        // account has a number of its own so that only its deletion can keep it from matching.
        add_employees({{.org_num = kOrg, .id = 730101, .username = "zhang", .real_name = "张三"},
                       {.org_num = kOrg, .id = 730102, .username = "Li.Si", .real_name = "李四", .user_num = "AB12"},
                       {.org_num = kOrg, .id = 730103, .username = "wang", .real_name = "王五"},
                       {.org_num = kOrg, .id = 730104, .username = "zhao", .real_name = "Zhao Liu"},
                       {.org_num = kOrg, .id = 730105, .username = "gone", .is_delete = 1, .user_num = "GONE"}});
        exec("UPDATE vorn_common.think_admin SET card = 'CARD-9' WHERE id = 730103");
    }
    static FakeTerminal gate() { return terminal("tok-7301"); }
    // The condition is pasted into the SQL as it stands, so callers quote their own values.
    static int punches_with(const std::string& condition) {
        return std::stoi(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = " + n(kOrg) + " AND " +
                                condition));
    }
    // Filled in once by SetUpTestSuite; the tests need the gate's id to build the stored form of
    // an event id.
    static inline std::int64_t device_id_ = 0, out_device_ = 0;
};

TEST_F(GatewayPunches, OneEventIsRecordedThroughTheIntakeAndAnsweredUnwrapped) {
    // The blanks around the event id must be gone from the stored key. The confidence of 0.93
    // clears the gate's 0.8, and the time is 01:00 UTC on 5 March 2024.
    HttpResult r = gate().punch(Json{{"user_id", 730101}, {"event_id", "  e-1 "}, {"confidence", 0.93},
                                     {"temperature", 36.5}, {"verify_mode", "face+card"}, {"punched_at", 1709600400}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["employee"]["id"], 730101);
    EXPECT_TRUE(j["receipt_no"].get<std::string>().starts_with("SB-"));
    EXPECT_EQ(j["work_date"], "2024-03-05");
    EXPECT_TRUE(j["signback"].contains("display_title"));
    EXPECT_TRUE(j.contains("daily"));
    const std::int64_t punch = j["punch_id"];
    // In SQL, joining with || gives NULL as soon as one part is NULL, so this one comparison also
    // shows that all seven columns were filled. The location comes from the device row, as the
    // event carries none.
    EXPECT_EQ(scalar("SELECT external_event_id || '/' || source_type || '/' || device_id || '/' || device_name || '/' || "
                     "location_text || '/' || verify_mode || '/' || device_signback_status FROM attendance_native.punches "
                     "WHERE id = " + n(punch)),
              "dev:" + n(device_id_) + ":e-1/visual_terminal/" + n(device_id_) + "/终端gate/一楼大厅/face+card/sent");
    // The total of 1 holds only while no earlier test has recorded a punch through the gate, so
    // this test has to stay first.
    EXPECT_EQ(device_field(device_id_, "total_punches || '/' || status"), "1/online");

    // Sent again: the stored punch answers, nothing is stored twice.
    Json again = gate().punch(Json{{"user_id", 730101}, {"external_event_id", "e-1"}}).json();
    // The resent event uses the other name for its id and leaves out time and confidence, so the
    // id alone must lead back to the stored punch.
    EXPECT_EQ(again["idempotent_replay"], true);
    EXPECT_EQ(again["punch_id"], punch);
    EXPECT_EQ(punches_with("external_event_id = 'dev:" + n(device_id_) + ":e-1'"), 1);
    // Another device may use the same event id.
    Json elsewhere = terminal("tok-7301-out").punch(Json{{"user_id", 730101}, {"event_id", "e-1"}}).json();
    // The device's id is part of the stored key, so equal event ids from two terminals do not
    // collide.
    EXPECT_NE(elsewhere["punch_id"], punch);
}

TEST_F(GatewayPunches, ABatchIsAnsweredEventByEventAndKeepsWhatItCouldRecord) {
    // Two good events stand around the refused ones, so a batch that stopped or rolled back at a
    // failure would lose b-5 or b-1. Neither carries a confidence, which shows that the threshold
    // is applied only when one is sent.
    const Json batch{{"events", Json::array({Json{{"user_id", 730102}, {"event_id", "b-1"}, {"punched_at", 1709629200}},
                                             Json{{"user_id", "seventeen"}, {"event_id", "b-2"}},
                                             Json{{"employee_no", "nobody"}, {"event_id", "b-3"}},
                                             Json{{"user_id", 730103}, {"event_id", "b-4"}, {"confidence", 0.5}},
                                             Json{{"user_id", 730104}, {"event_id", "b-5"}, {"punched_at", 1709629260}},
                                             Json(42)})}};
    HttpResult r = gate().punch(batch);
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["ok"], true);
    // Counts the events answered, refused ones included, not the punches stored.
    EXPECT_EQ(j["processed"], 6);
    const Json& results = j["results"];
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[1]["ok"], false);
    EXPECT_EQ(results[1]["status"], 422);
    // The path gives the element's place in the batch, counted from 0, so a sender can tell which
    // event to correct.
    EXPECT_EQ(results[1]["error"], "events[1].user_id: invalid type: string \"seventeen\", expected i32");
    // An unmatched face has no status but does carry a signback, so the terminal has something to
    // show and say. The refusal for low confidence below is the reverse: a status and no signback.
    EXPECT_EQ(results[2], (Json{{"ok", false},
                                {"error", "未匹配到组织员工"},
                                {"signback",
                                 {{"accepted", false}, {"open_door", false}, {"display_title", "识别未登记人员"},
                                  {"voice_text", "未登记人员，请联系管理员"}, {"led_color", "red"}}}}));
    EXPECT_EQ(results[3], (Json{{"ok", false}, {"status", 403}, {"error", "人脸识别置信度低于设备安全阈值，已拒绝打卡"}}));
    EXPECT_EQ(results[4]["ok"], true);
    EXPECT_EQ(results[5]["status"], 422);
    // Only b-1 and b-5 are stored; the bare 42 has no event id at all.
    EXPECT_EQ(punches_with("external_event_id LIKE 'dev:" + n(device_id_) + ":b-%'"), 2);

    // The terminal sends the batch again: what was recorded replays, the refusals stay refusals.
    Json resent = gate().punch(batch).json();
    EXPECT_EQ(resent["results"][0]["idempotent_replay"], true);
    EXPECT_EQ(resent["results"][4]["idempotent_replay"], true);
    // A refusal stores nothing under its event id, so the resent event is judged afresh and
    // refused again instead of being replayed.
    EXPECT_EQ(resent["results"][3]["status"], 403);
    EXPECT_EQ(punches_with("external_event_id LIKE 'dev:" + n(device_id_) + ":b-%'"), 2);
}

TEST_F(GatewayPunches, TheBodyIsABatchOrOneEventOrRefusedBeforeTheToken) {
    EXPECT_EQ(gate().punch(Json{{"events", Json::array()}}).json(),
              (Json{{"ok", true}, {"processed", 0}, {"results", Json::array()}}));
    // A batch of one is answered with its result alone.
    Json one = gate().punch(Json{{"events", Json::array({Json{{"user_id", 730103}, {"event_id", "one-1"}}})}}).json();
    EXPECT_EQ(one["ok"], true);
    // The form of the answer follows the number of events, not the form of the body: a sender of
    // batches must expect a lone result without the list.
    EXPECT_FALSE(one.contains("results"));
    // An empty event names nobody.
    EXPECT_EQ(gate().punch(Json::object()).json()["error"], "未匹配到组织员工");

    Json too_many{{"events", Json::array()}};
    // These events name a real employee, so if the limit cut the batch short instead of refusing
    // it, the count further down would find stored punches.
    for (int i = 0; i < 201; ++i) too_many["events"].push_back(Json{{"user_id", 730104}, {"event_id", "many-" + n(i)}});
    // 200 events that name nobody: each is looked for and answered, none is stored.
    Json just_enough{{"events", Json::array()}};
    for (int i = 0; i < 200; ++i) just_enough["events"].push_back(Json{{"employee_no", "nobody-" + n(i)}});

    struct Case {
        const char* story;
        Json body;
        const char* detail;
    };
    // A body with an "events" key gets an error about that key, while any other body that fits
    // neither form gets the general message. A bad field in a lone event therefore refuses the
    // request, though inside a batch it fails only its own element.
    const Case cases[] = {
        {"more than 200 events", too_many, "events: invalid length 201, expected at most 200 events"},
        {"events that are not an array", Json{{"events", Json{{"user_id", 1}}}}, "events: invalid type: map, expected a sequence"},
        {"events given as null", Json{{"events", nullptr}}, "events: invalid type: null, expected a sequence"},
        {"a bare array of events", Json::array({Json{{"user_id", 730104}}}), "data did not match any variant"},
        {"one event with a date for its time", Json{{"user_id", 730104}, {"punched_at", "2024-03-05 09:00"}},
         "data did not match any variant"},
        {"one event with a null punch type", Json{{"user_id", 730104}, {"punch_type", nullptr}},
         "data did not match any variant"},
        {"one event with both names of its id", Json{{"user_id", 730104}, {"event_id", "a"}, {"external_event_id", "a"}},
         "data did not match any variant"},
    };
    for (const Case& c : cases) {
        // The unknown token must get the same 422 as the valid one, which shows that the body is
        // read before the token is checked.
        for (const FakeTerminal& t : {gate(), terminal("tok-nobody")}) {
            HttpResult r = t.punch(c.body);
            EXPECT_EQ(r.status, 422) << c.story << ": " << r.body;
            EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: ")) << c.story;
            EXPECT_NE(r.body.find(c.detail), std::string::npos) << c.story << ": " << r.body;
        }
    }
    EXPECT_EQ(punches_with("external_event_id LIKE 'dev:" + n(device_id_) + ":many-%'"), 0);
    // Only the token header is given, so the body is not declared as JSON and is refused even
    // though "{}" would parse.
    EXPECT_EQ(client().request("POST", "/api/ta/device-gateway/punch", {{"x-device-token", "tok-7301"}}, "{}").status, 415);
    // With a body that can be read, the unknown token is what fails, hence 401.
    EXPECT_EQ(terminal("tok-nobody").punch(Json::object()).status, 401);

    // Exactly 200 events are all processed.
    HttpResult full = gate().punch(just_enough);
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.json()["processed"], 200);
    // Index 199 is the last of the 200, so the batch was worked through to its end.
    EXPECT_EQ(full.json()["results"][199]["error"], "未匹配到组织员工");
}

TEST_F(GatewayPunches, OneEventOnItsOwnIsAnsweredWithTheIntakesRefusal) {
    // A user id is not looked up during matching, so the deleted account gets as far as the
    // intake, which answers 404. The same account named by its number would merely be unmatched.
    HttpResult r = gate().punch(Json{{"user_id", 730105}, {"event_id", "gone-1"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "员工不存在或已离职");
    HttpResult low = gate().punch(Json{{"user_id", 730101}, {"confidence", 0.1}});
    // For a lone event the refusal becomes the status of the HTTP answer; in a batch the same 403
    // sits inside the element.
    EXPECT_EQ(low.status, 403);
    EXPECT_EQ(low.json()["error"], "人脸识别置信度低于设备安全阈值，已拒绝打卡");
}

TEST_F(GatewayPunches, EventsAreMatchedToEmployeesInTheirOrderOfClues) {
    struct Case {
        const char* story;
        Json event;
        std::optional<int> user;  // none: unmatched
    };
    // The clues are tried in the order user id, employee number, card, name, and one that is
    // blank, null or unknown gives way to the next. In the first case AB12 belongs to 730102, so
    // the answer 730101 shows that the user id wins.
    const Case cases[] = {
        {"a user id is taken as it is", Json{{"user_id", 730101}, {"employee_no", "AB12"}}, 730101},
        {"a user id of 0 falls through", Json{{"user_id", 0}, {"employee_no", " ab12 "}}, 730102},
        {"a negative user id falls through", Json{{"user_id", -3}, {"employee_no", "li.si"}}, 730102},
        {"the login name without regard to case", Json{{"employee_no", "ZHANG"}}, 730101},
        {"a blank number gives way to the card", Json{{"employee_no", "  "}, {"card_no", "card-9"}}, 730103},
        {"an unknown number gives way to the card", Json{{"employee_no", "x"}, {"card_no", "CARD-9"}}, 730103},
        {"a null card is no card", Json{{"card_no", nullptr}, {"name", "zhao liu"}}, 730104},
        {"the registered name", Json{{"name", "李四"}}, 730102},
        {"a deleted account matches nothing", Json{{"employee_no", "GONE"}}, std::nullopt},
        {"nothing given", Json{{"verify_mode", "card"}}, std::nullopt},
    };
    int k = 0;
    for (const Case& c : cases) {
        Json event = c.event;
        // Each case needs an id of its own: with a repeated one the gateway would replay an
        // earlier punch and the employee checked would be the wrong one. The times move on by a
        // minute, from 1709700060 for the first case.
        event["event_id"] = "match-" + n(++k);
        event["punched_at"] = 1709700000 + k * 60;
        Json j = gate().punch(event).json();
        if (c.user) {
            EXPECT_EQ(j["ok"], true) << c.story << ": " << j.dump();
            EXPECT_EQ(j["employee"]["id"], *c.user) << c.story;
        } else {
            EXPECT_EQ(j["error"], "未匹配到组织员工") << c.story;
        }
    }
}

TEST_F(GatewayPunches, AnUndirectedPunchTakesTheDirectionOfAOneWayTerminal) {
    FakeTerminal exit_gate = terminal("tok-7301-out");
    Json auto_type = exit_gate.punch(Json{{"user_id", 730103}, {"event_id", "dir-1"}, {"punched_at", 1709800000}}).json();
    // This is the employee's first punch of that day, which the intake would read as an arrival,
    // so "out" can only come from the terminal's direction.
    EXPECT_EQ(auto_type["punch_type"], "out");
    // Only the exact word is replaced: the intake reads any other word as undirected, and the first
    // punch of a day as an arrival.
    Json capitals = exit_gate.punch(Json{{"user_id", 730104}, {"event_id", "dir-2"}, {"punch_type", "AUTO"},
                                         {"punched_at", 1709800000}})
                        .json();
    EXPECT_EQ(capitals["punch_type"], "in");
    // A terminal for both directions leaves it to the intake.
    EXPECT_EQ(gate().punch(Json{{"user_id", 730103}, {"event_id", "dir-3"}, {"punched_at", 1709900000}}).json()["punch_type"],
              "in");
}

TEST_F(GatewayPunches, OneEventSentTwiceAtTheSameMomentIsStoredOnce) {
    const Json event{{"user_id", 730102}, {"event_id", "race-1"}, {"punched_at", 1710000000}};
    constexpr int kSenders = 8;
    // Sized before the threads start, so each one writes to its own element and no lock is needed.
    // The answers are read only after the joins.
    std::vector<HttpResult> answers(kSenders);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = gate().punch(event); });
    for (auto& s : senders) s.join();

    std::set<std::int64_t> ids;
    int replays = 0;
    for (const HttpResult& a : answers) {
        ASSERT_EQ(a.status, 200) << a.body;
        Json j = a.json();
        EXPECT_EQ(j["ok"], true);
        ids.insert(j["punch_id"].get<std::int64_t>());
        // The answer that stored the punch may lack the key, so its absence counts as false.
        if (j.value("idempotent_replay", false)) ++replays;
    }
    EXPECT_EQ(ids.size(), 1u);
    // Exactly one of the eight requests may store the punch, so the other seven must be marked as
    // replays. Together with the single id, this shows that a sender who lost the race still gets
    // the stored punch and not an error.
    EXPECT_EQ(replays, kSenders - 1);
    EXPECT_EQ(punches_with("external_event_id = 'dev:" + n(device_id_) + ":race-1'"), 1);
}

}  // namespace
}  // namespace tessaro::ta_devices
