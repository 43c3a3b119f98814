// Reviews of stranger captures through the real server: the order of the checks, the back-filled
// punch (once per capture, also when reviews race), who may back-fill, and the batch review.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ta_punches/strangers/stranger_fixture.hpp"
#include "ta_punches/strangers/stranger_review.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// Different numbers from those of the list tests, so that neither suite sees the other's captures.
// kEmployee is the ordinary, active employee whom the back-fills are booked to.
constexpr int kOrg = 2111;
constexpr int kOtherOrg = 2112;
constexpr int kEmployee = 211110;

class StrangerReview : public testing::StrangerRoutes {
protected:
    // Runs once; the cases share the sessions, employees and gate, but each makes its own
    // captures. The final true is what sets readonly_admin_ apart from admin_: its reviews are
    // refused with 403.
    static void SetUpTestSuite() {
        admin_ = login({.org_num = kOrg, .id = 211101, .real_name = "审核员"}, 2);
        equipment_ = login({.org_num = kOrg, .id = 211102}, 0, "22");
        settings_ = login({.org_num = kOrg, .id = 211103}, 0, "33");
        readonly_admin_ = login({.org_num = kOrg, .id = 211104}, 2, "", "", true);
        employee({.org_num = kOrg, .id = kEmployee, .real_name = "张三"});
        employee({.org_num = kOrg, .id = 211111, .is_delete = 1});
        // Despite the name, 0 is the value of a switched-off account: confirming this employee
        // works, but a punch is refused as 已停用.
        employee({.org_num = kOrg, .id = 211112, .disable = 0});
        employee({.org_num = kOtherOrg, .id = 211201});
        // The direction out and the name 东门 are what a back-fill should take over; gate_capture
        // stores an older name, so a mix-up would show.
        gate_ = id_of("INSERT INTO attendance_native.devices (org_num, device_code, name, device_type, direction) VALUES (" +
                      n(kOrg) + ", 'gate', '东门', 'camera_rtsp', 'out') RETURNING id");
        start_server();
    }

    static tessaro::testing::HttpResult review(std::int64_t id, const Json& body, const std::string& token = admin_) {
        return post(token, "/api/ta/strangers/" + n(id) + "/review", body);
    }
    // expr goes into the statement as it stands, so one call can join several columns. A boolean
    // read alone comes back as "t", but joined with || it becomes "true"; expected values must
    // follow that.
    static std::string column(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.stranger_captures WHERE id = " + n(id));
    }
    static std::string punch_field(std::int64_t punch_id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.punches WHERE id = " + n(punch_id));
    }
    // resource is the capture's id for a single review, but the number of captures changed for a
    // batch.
    static int audits(const std::string& action, std::int64_t resource) {
        return std::stoi(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) + " AND action = " +
                                q(action) + " AND resource_id = " + n(resource)));
    }
    // A capture of the last hours (each case its own moment, so that no punch repeats another's), seen
    // by the gate with a score far below the gate's threshold.
    static std::int64_t gate_capture(int minutes_ago, const std::string& more_columns = "",
                                     const std::string& more_values = "") {
        // Feature type 0 gives no direction, so without a punch_type in the request the gate's own
        // out decides. Extra columns and values must start with a comma, as they are appended to a
        // list.
        return capture_at(kOrg, unix_now() - minutes_ago * 60, ", device_id, device_name, similarity, feature_type, snapshot_url" + more_columns,
                          ", " + n(gate_) + ", '旧东门', 0.31, 0, " + q(signed_link(5)) + more_values);
    }

    static inline std::string admin_, equipment_, settings_, readonly_admin_;
    static inline std::int64_t gate_ = 0;
};

TEST_F(StrangerReview, ChecksTheStatusTheCaptureAndTheEmployeeInOrder) {
    auto c = capture(kOrg);
    struct Case {
        std::int64_t id;
        Json body;
        int status;
        std::string error;
    };
    // Cases with two faults show which check comes first. Capture 999999999 does not exist, yet
    // visitor with create_punch gives 400, so that pair is checked before the lookup. With
    // employee 5 it gives 404 for the capture, so the capture is looked up before the employee. A
    // deleted employee and one of another organisation get the same answer.
    const Case cases[] = {
        {c, {{"review_status", "Visitor"}}, 400, "无效的处理状态"},
        {c, {{"review_status", "all"}}, 400, "无效的处理状态"},
        {c, {{"review_status", "  "}}, 400, "无效的处理状态"},
        {999999999, {{"review_status", "visitor"}, {"create_punch", true}}, 400, "仅在确认为已有员工时允许手动补记考勤"},
        {999999999, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 5}}, 404, "陌生人抓拍记录不存在"},
        {c, {{"review_status", "confirmed_employee"}}, 400, "确认为已有员工时必须选择对应员工"},
        {c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 0}}, 400, "确认为已有员工时必须选择对应员工"},
        {c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 211201}}, 404, "所选员工不存在或不属于当前组织"},
        {c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 211111}}, 404, "所选员工不存在或不属于当前组织"},
    };
    for (const Case& k : cases) {
        auto r = review(k.id, k.body);
        EXPECT_EQ(r.status, k.status) << k.body.dump();
        EXPECT_EQ(error_of(r), k.error) << k.body.dump();
    }
    // None of the refused reviews may have changed the capture.
    EXPECT_EQ(column(c, "review_status"), "pending");
    // A missing field fails when the body is read, with 422; a present but unknown status gives
    // 400.
    EXPECT_EQ(review(c, {{"review_note", "x"}}).status, 422) << "the status is required";

    auto disabled = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 211112}});
    EXPECT_EQ(disabled.status, 200) << "a disabled account is still an employee";
    // The employee id sent along must be dropped, since a visitor is nobody on the staff. This
    // also clears the employee set by the review just before.
    auto visitor = review(c, {{"review_status", " visitor\t"}, {"resolved_user_id", kEmployee}, {"review_note", "  访客  "}});
    ASSERT_EQ(visitor.status, 200) << visitor.body;
    Json v = visitor.json();
    EXPECT_EQ(v["review_status"], "visitor");
    EXPECT_TRUE(v["resolved_user_id"].is_null());
    EXPECT_TRUE(v["punch"].is_null());
    EXPECT_TRUE(v["backfilled_punch_id"].is_null());
    // One text for all stored fields: a null employee reads as "-", and the note and status arrive
    // trimmed.
    EXPECT_EQ(column(c, "review_status || '|' || coalesce(resolved_user_id::text, '-') || '|' || review_note || '|' || "
                        "reviewed_by || '|' || reviewed_by_name || '|' || (reviewed_at IS NOT NULL)"),
              "visitor|-|访客|211101|审核员|true");
    // Only the two accepted reviews leave an audit row; the refused ones leave none.
    EXPECT_EQ(audits("ta.stranger.review", c), 2);
}

TEST_F(StrangerReview, ABackfillRecordsOnePunchAtTheCaptureEvenBelowTheTerminalsThreshold) {
    auto c = gate_capture(60, ", extra_json", ", '{\"camera\": \"ch1\"}'");
    // Longer than the 500 characters kept of a note, so the cut shows both on the capture and in
    // the punch.
    std::string note(600, 'n');
    auto r = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}, {"create_punch", true},
                        {"review_note", note}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    ASSERT_TRUE(a["punch"].is_object());
    std::int64_t punch_id = a["punch"]["punch_id"].get<std::int64_t>();
    EXPECT_EQ(a["backfilled_punch_id"], punch_id);
    EXPECT_EQ(a["resolved_user_id"], kEmployee);
    EXPECT_EQ(column(c, "backfilled_punch_id"), n(punch_id));
    EXPECT_EQ(column(c, "char_length(review_note)"), "500");

    EXPECT_EQ(punch_field(punch_id, "user_id"), n(kEmployee));
    // The event id is built from organisation and capture, so each attempt for this capture
    // carries the same id and can be recognised as a repeat.
    EXPECT_EQ(punch_field(punch_id, "external_event_id"), "stranger-backfill:" + n(kOrg) + ":" + n(c));
    EXPECT_EQ(punch_field(punch_id, "confidence IS NULL"), "t") << "the stranger's low score is not sent as confidence";
    // Neither the request nor feature type 0 names a direction, so the gate's out is used.
    EXPECT_EQ(punch_field(punch_id, "punch_type"), "out") << "the device's direction";
    EXPECT_EQ(punch_field(punch_id, "source_type"), "camera_rtsp");
    EXPECT_EQ(punch_field(punch_id, "device_id"), n(gate_));
    // The device's current name, not the 旧东门 stored with the capture.
    EXPECT_EQ(punch_field(punch_id, "device_name"), "东门");
    EXPECT_EQ(punch_field(punch_id, "verify_mode"), "face");
    EXPECT_EQ(punch_field(punch_id, "snapshot_url"), signed_link(5));
    EXPECT_EQ(punch_field(punch_id, "extra_json->>'camera'"), "ch1");
    // The prefix comes on top of the 500 characters, so the punch's note is longer than the
    // capture's.
    EXPECT_EQ(punch_field(punch_id, "note"), "陌生人抓拍 #" + n(c) + " 补记考勤：" + std::string(500, 'n'));
    // Compared inside the database, which avoids turning the time into text and back in some zone.
    EXPECT_EQ(punch_field(punch_id, "punched_at = (SELECT captured_at FROM attendance_native.stranger_captures WHERE id = " +
                                        n(c) + ")"),
              "t");

    // A linked punch blocks a second back-fill, even with the same employee.
    auto again = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}, {"create_punch", true}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(error_of(again), "该抓拍记录已补记过考勤，不可重复补记");
    // Reviewing again without create_punch stays allowed. The link to the earlier punch is kept,
    // while punch is null because this request made none.
    auto plain = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}});
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.json()["backfilled_punch_id"], punch_id);
    EXPECT_TRUE(plain.json()["punch"].is_null());
    // Changing the outcome to visitor clears the employee and keeps the punch. In a single review
    // a blank note erases the old one; a batch leaves it.
    auto visitor = review(c, {{"review_status", "visitor"}, {"review_note", " "}});
    EXPECT_EQ(visitor.json()["backfilled_punch_id"], punch_id);
    EXPECT_EQ(column(c, "coalesce(resolved_user_id::text, '-') || '|' || review_note"), "-|");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = " + n(kOrg) +
                     " AND external_event_id LIKE 'stranger-backfill:%:" + n(c) + "'"),
              "1");
}

TEST_F(StrangerReview, ConcurrentBackfillsOfOneCaptureStoreOnePunch) {
    auto c = gate_capture(90);
    constexpr int kCallers = 8;
    // Sized in advance so that each thread writes only its own element; growing the vector
    // meanwhile would move the elements under the other threads.
    std::vector<tessaro::testing::HttpResult> answers(kCallers);
    {
        // The jthreads join when this block ends, so the answers are read only after every caller
        // has finished.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                // i is captured by value, since the loop goes on counting while the threads run.
                answers[i] = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee},
                                        {"create_punch", true}, {"punch_type", "in"}});
            });
    }
    std::set<std::int64_t> linked;
    int backfilled = 0;
    for (const auto& a : answers) {
        // A caller that finds the punch already linked gets 409, which is as valid as a 200. How
        // many of each there are depends on timing, so only the lower limit of one success is
        // checked.
        if (a.status == 409) continue;
        ASSERT_EQ(a.status, 200) << a.body;
        ++backfilled;
        linked.insert(a.json()["backfilled_punch_id"].get<std::int64_t>());
    }
    EXPECT_GE(backfilled, 1);
    EXPECT_EQ(linked.size(), 1u) << "every answer links the one punch";
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = " + n(kOrg) +
                     " AND external_event_id = 'stranger-backfill:" + n(kOrg) + ":" + n(c) + "'"),
              "1");
    EXPECT_EQ(column(c, "backfilled_punch_id"), n(*linked.begin()));
}

TEST_F(StrangerReview, TheEquipmentRuleReviewsButDoesNotBackfill) {
    auto c = gate_capture(120);
    // Confirming an employee needs no more than the right to review; the same body with
    // create_punch is refused below for the same session.
    auto confirm = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}}, equipment_);
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    auto backfill = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}, {"create_punch", true}},
                           equipment_);
    EXPECT_EQ(backfill.status, 403);
    EXPECT_EQ(error_of(backfill), "当前账号没有此权限");
    // The earlier refusal must have stored no punch, or this back-fill of the same capture would
    // get 409. The trimmed in from the request goes before the gate's out.
    auto by_settings = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee},
                                  {"create_punch", true}, {"punch_type", " in "}},
                              settings_);
    ASSERT_EQ(by_settings.status, 200) << by_settings.body;
    EXPECT_EQ(punch_field(by_settings.json()["backfilled_punch_id"].get<std::int64_t>(), "punch_type"), "in");
    EXPECT_EQ(review(c, {{"review_status", "visitor"}}, readonly_admin_).status, 403);
}

TEST_F(StrangerReview, ABackfillOfACaptureWithoutDeviceUsesItsOwnName) {
    // No device id, so name, direction and source type cannot come from a device.
    auto c = capture_at(kOrg, unix_now() - 7200, ", device_name, feature_type", ", '已删除的门', 2");
    // OUT in capitals is not a valid choice and is passed over. The out expected below comes from
    // feature type 2 of the capture, not from this field.
    auto r = review(c, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}, {"create_punch", true},
                        {"punch_type", "OUT"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::int64_t p = r.json()["backfilled_punch_id"].get<std::int64_t>();
    // Without a device the source type falls back to visual_terminal, and the device id stays
    // null, shown as "-".
    EXPECT_EQ(punch_field(p, "source_type || '|' || device_name || '|' || coalesce(device_id::text, '-') || '|' || punch_type"),
              "visual_terminal|已删除的门|-|out");
    // Without a note the punch gets this fixed sentence instead of the prefix with a note.
    EXPECT_EQ(punch_field(p, "note"), "陌生人抓拍 #" + n(c) + " 人工核对确认为员工后补记考勤");

    auto refused = capture_at(kOrg, unix_now() - 7000);
    // The same disabled account can be confirmed without a punch, so it is the punch that is
    // refused here. The confirmation must then not be stored either.
    auto r2 = review(refused, {{"review_status", "confirmed_employee"}, {"resolved_user_id", 211112}, {"create_punch", true}});
    EXPECT_EQ(r2.status, 403);
    EXPECT_EQ(error_of(r2), "该员工账号已停用，无法打卡");
    EXPECT_EQ(column(refused, "review_status"), "pending") << "a refused punch leaves the capture as it was";
}

TEST(BackfillDirection, FollowsTheRequestTheCaptureThenTheDevice) {
    using strangers::backfill_direction;
    EXPECT_EQ(backfill_direction(" out ", 1, "in"), "out");
    // An explicit auto is a choice of its own and is not replaced by the capture's direction.
    EXPECT_EQ(backfill_direction("auto", 1, "in"), "auto");
    // The wrong case makes the request unreadable; feature type 1 then means in and beats the
    // device's out.
    EXPECT_EQ(backfill_direction("OUT", 1, "out"), "in");
    EXPECT_EQ(backfill_direction(std::nullopt, 2, "in"), "out");
    // Only feature types 1 and 2 carry a direction, so 0 leaves it to the device.
    EXPECT_EQ(backfill_direction(std::nullopt, 0, "in"), "in");
    EXPECT_EQ(backfill_direction(std::nullopt, 0, "out"), "out");
    // A device used both ways does not tell the direction, so the result is auto.
    EXPECT_EQ(backfill_direction(std::nullopt, 0, "both"), "auto");
    EXPECT_EQ(backfill_direction("field", 5, "auto"), "auto");
}

TEST_F(StrangerReview, ABatchGivesManyCapturesAnOutcomeThatNeedsNoEmployee) {
    auto batch = [&](const Json& body, const std::string& token = admin_) {
        return post(token, "/api/ta/strangers/batch-review", body);
    };
    auto a = capture(kOrg, ", review_note", ", '旧备注'");
    // Back-filled first, so that the batch below meets a capture with an employee and a linked
    // punch.
    auto b = gate_capture(150);
    auto r = review(b, {{"review_status", "confirmed_employee"}, {"resolved_user_id", kEmployee}, {"create_punch", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto punch_id = column(b, "backfilled_punch_id");
    auto foreign = capture(kOtherOrg);

    const std::string kStatus = "批量标记仅支持访客、误报、忽略或重置为待核对；确认员工请逐条核对";
    struct Case {
        Json body;
        int status;
        std::string error;
    };
    // The empty id list with a bad status gets the status message, so the status is checked before
    // the ids. Ids of zero or less are dropped, which leaves nothing of {0, -3}.
    const Case cases[] = {
        {{{"ids", {a}}, {"review_status", "confirmed_employee"}}, 400, kStatus},
        {{{"ids", Json::array()}, {"review_status", "confirmed_employee"}}, 400, kStatus},
        {{{"ids", {a}}, {"review_status", "Visitor"}}, 400, kStatus},
        {{{"ids", {0, -3}}, {"review_status", "ignored"}}, 400, "请至少选择一条陌生人记录"},
    };
    for (const Case& k : cases) {
        auto res = batch(k.body);
        EXPECT_EQ(res.status, k.status) << k.body.dump();
        EXPECT_EQ(error_of(res), k.error) << k.body.dump();
    }
    EXPECT_EQ(batch({{"ids", {a}}}).status, 422);

    // Resource 2 is the number of captures changed, which another batch may share, so the growth
    // is compared and not the total.
    const int audits_before = audits("ta.stranger.review", 2);
    // The zero is dropped and the repeated id counts once, so four ids update two captures. The
    // blank note leaves the old 旧备注 in place.
    auto marked = batch({{"ids", {a, 0, a, b}}, {"review_status", " visitor "}, {"review_note", "  "}});
    ASSERT_EQ(marked.status, 200) << marked.body;
    EXPECT_EQ(marked.json(), (Json{{"ok", true}, {"updated", 2}}));
    EXPECT_EQ(column(a, "review_status || '|' || review_note || '|' || reviewed_by"), "visitor|旧备注|211101");
    // The batch clears the employee but keeps the link, so the capture cannot be back-filled a
    // second time.
    EXPECT_EQ(column(b, "review_status || '|' || coalesce(resolved_user_id::text, '-') || '|' || backfilled_punch_id"),
              "visitor|-|" + punch_id);
    EXPECT_EQ(audits("ta.stranger.review", 2), audits_before + 1) << "the audit row counts the captures changed";

    // The equipment rule is enough for a batch, as no punch can come from it; a long note is cut
    // to 500 characters here too.
    auto noted = batch({{"ids", {a}}, {"review_status", "false_positive"}, {"review_note", std::string(600, 'x')}}, equipment_);
    ASSERT_EQ(noted.status, 200);
    EXPECT_EQ(column(a, "char_length(review_note)"), "500");

    // Ids of another organisation are passed over without an error. The batch still succeeds and
    // is audited, with 0 as its resource.
    auto none = batch({{"ids", {foreign}}, {"review_status", "pending"}});
    EXPECT_EQ(none.json(), (Json{{"ok", true}, {"updated", 0}}));
    EXPECT_EQ(audits("ta.stranger.review", 0), 1);
    EXPECT_EQ(scalar("SELECT review_status FROM attendance_native.stranger_captures WHERE id = " + n(foreign)), "pending");

    // Ids in ascending order, so that the index tells which side of the limit a capture falls on.
    std::vector<std::int64_t> many = captures(kOrg, 250, ", review_status", ", 'visitor'");
    auto capped = batch({{"ids", many}, {"review_status", "ignored"}});
    // One batch handles at most 200 ids and passes over the rest without an error: index 199 is
    // the last one changed, index 200 the first left alone.
    EXPECT_EQ(capped.json()["updated"], 200);
    EXPECT_EQ(column(many[199], "review_status"), "ignored");
    EXPECT_EQ(column(many[200], "review_status"), "visitor");

    auto refused = batch({{"ids", {a}}, {"review_status", "ignored"}}, readonly_admin_);
    EXPECT_EQ(refused.status, 403);
}

}  // namespace
}  // namespace tessaro::ta
