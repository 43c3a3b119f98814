// The punch intake against the real tables: the work date of early punches after a night shift, the
// checks of employee, group and terminal, replays and repeated captures, the direction of undirected
// punches, the stored row with its display, and what a punch moves beyond its day. A punch is stored
// exactly when it is acknowledged.
#include <gtest/gtest.h>

#include "ta_punches/attendance_fixture.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/signback/signback_seal.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// Each test builds its own organisation under a separate number, so its row counts are not
// disturbed by the others. A NewPunch goes through record_punch on the fixture's pool; what comes
// back is checked as a typed outcome, as the JSON of punch_outcome_json or as an ApiError, and SQL
// then reads what the tables hold. Calls within a test build on each other: a stored punch changes
// the work date, the direction or the replay answer of the next, so the cases cannot be reordered
// freely.
constexpr const char* kPrev = "2024-03-04";
constexpr const char* kDay = "2024-03-05";

class PunchIntake : public testing::AttendanceDatabase {
protected:
    // Sets what a plain face punch needs and leaves terminal, event id, confidence and texts at
    // their defaults. Tests that depend on one of those set it on the returned copy.
    static NewPunch punch(int org, int user, std::int64_t moment, const std::string& type,
                          const std::string& source = "visual_terminal") {
        NewPunch p;
        p.org_num = org;
        p.user_id = user;
        p.punched_at = moment;
        p.punch_type = type;
        p.source_type = source;
        p.verify_mode = "face";
        return p;
    }
    // Hands back the raw result, for tests that need the disposition or the error; stored and
    // expect_refused are built on it.
    static Result<PunchOutcome> take(const NewPunch& p, const std::string& snapshot = "",
                                     std::optional<Json> extra = std::nullopt) {
        return record_punch(pool(), p, snapshot, extra);
    }
    // The console's answer of a punch that is not refused.
    static Json stored(const NewPunch& p) {
        // A refusal is reported with its message but does not end the test, because a function
        // with a return value cannot use the ASSERT macros. The caller then gets a null Json.
        auto r = take(p);
        EXPECT_TRUE(r.has_value()) << (r ? "" : std::string(std::get<ApiError>(r.error().value).message));
        return r ? punch_outcome_json(*r) : Json();
    }
    // Asking for the work date stores the punch, so the question itself changes what later punches
    // of that employee are compared with.
    static std::string work_date_of(const NewPunch& p) {
        Json r = stored(p);
        return r.value("work_date", std::string());
    }
    // The ASSERT leaves only this helper, and the test goes on with its next refusal. Status and
    // text are both compared, because several refusals share 403 or 404 and only the text tells
    // which check answered.
    static void expect_refused(const NewPunch& p, int status, std::string_view message) {
        auto r = take(p);
        ASSERT_FALSE(r.has_value());
        ApiError e = std::get<ApiError>(r.error().value);
        EXPECT_EQ(e.status, status) << message;
        EXPECT_EQ(e.message, message);
    }
    // Counts over a query of its own, independent of what record_punch answered, so a refusal that
    // still left a row behind would show.
    static int punches_of(int org, int user) {
        return std::stoi(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = " + n(org) +
                                " AND user_id = " + n(user)));
    }
};

// Shift times are minutes of the day: 1320 to 360 is 22:00 to 06:00, 1320 to 480 ends at 08:00,
// 1260 to 30 is 21:00 to 00:30, and 570 to 1110 is 09:30 to 18:30. The last two arguments of shift
// are SQL fragments, further columns and their values, hence the leading commas.
TEST_F(PunchIntake, EarlyPunchesCountToTheNightShiftOfTheDayBefore) {
    constexpr int org = 601;
    auto night_to_6 = shift(org, "N6", "夜班", 1320, 360, ", crosses_midnight", ", true");
    auto night_to_8 = shift(org, "N8", "长夜班", 1320, 480, ", crosses_midnight", ", true");
    auto night_to_0030 = shift(org, "N0", "短夜班", 1260, 30, ", crosses_midnight", ", true");
    auto day_0930 = shift(org, "D", "白班", 570, 1110);
    // One employee per situation, since a sign-out stored for one case decides the next case of
    // the same employee.
    for (int user : {60101, 60102, 60103, 60104, 60105, 60106}) employee({.org_num = org, .id = user});
    cell(org, 60101, kPrev, night_to_6);
    cell(org, 60102, kPrev, night_to_8);
    cell(org, 60103, kPrev, night_to_6);
    cell(org, 60104, kPrev, night_to_0030);
    // The same night shift as 60101, but here the employee also has a day shift on the punch's own
    // date, so an early punch could belong to either.
    cell(org, 60105, kPrev, night_to_6);
    cell(org, 60105, kDay, day_0930);
    cell(org, 60106, kPrev, night_to_6);

    struct Case {
        const char* story;
        int user;
        const char* clock;
        const char* type;
        const char* expected;
    };
    // The rows run from top to bottom and pairs of one employee depend on it. The night to 06:00
    // takes sign-outs up to 09:00, three hours on; for the night to 08:00 that would be 11:00, but
    // the limit is 10:00. For 60106 the sign-out at 05:10 lies in the hour before 06:00, so the
    // punch at 06:10 already belongs to the new day. For 60105 the arrival is stored under its own
    // date and does not close the night, so the undirected punch still falls to the day before.
    const Case cases[] = {
        {"three hours after the night's end", 60101, "09:00", "out", kPrev},
        {"one minute later", 60101, "09:01", "out", kDay},
        {"a night ending 08:00, at 10:00", 60102, "10:00", "out", kPrev},
        {"from 10:01 always the own date", 60102, "10:01", "out", kDay},
        {"the night's sign-out", 60103, "05:50", "out", kPrev},
        {"after the night was signed out", 60103, "06:10", "out", kDay},
        {"a sign-out 50 minutes before the night's end", 60106, "05:10", "out", kPrev},
        {"after a sign-out in the night's last hour", 60106, "06:10", "out", kDay},
        {"a night ending 00:30", 60104, "00:10", "out", kPrev},
        {"signed out from midnight on", 60104, "00:20", "out", kDay},
        {"an arrival for today's day shift", 60105, "07:30", "in", kDay},
        {"an undirected punch at that time", 60105, "07:30", "auto", kPrev},
    };
    for (const Case& c : cases) EXPECT_EQ(work_date_of(punch(org, c.user, at(kDay, c.clock), c.type)), c.expected) << c.story;
}

// Each refused punch gets past the checks before the one that is meant to answer, so its text
// shows how far it came.
TEST_F(PunchIntake, TheChecksRefuseInTheirOrder) {
    constexpr int org = 602;
    employee({.org_num = org, .id = 60201});
    // In this column 0 marks the deactivated account, as the 403 below shows, not an account that
    // is in use.
    employee({.org_num = org, .id = 60202, .disable = 0});
    // A deleted employee gets the same 404 and text as a number that was never created, such as
    // 60299.
    employee({.org_num = org, .id = 60203, .is_delete = 1});
    employee({.org_num = org, .id = 60204});  // in no group? the group for everybody below names users
    auto allowed = device(org, "A");
    auto other = device(org, "B");
    // The disabled terminal is also on the group's list below, so for the group's members being
    // switched off is the only objection to it.
    auto off = device(org, "C", ", enabled", ", false");
    // Names its members by user id and leaves the departments empty. The three switches forbid
    // web, mobile and field punches, and device_ids admits two of the three terminals.
    group(org, "限制组", std::nullopt, "{60201,60202}", "{}",
          ", allow_web_punch, allow_mobile_punch, allow_field_punch, device_ids",
          ", false, false, false, '{" + n(allowed) + "," + n(off) + "}'");

    auto with_device = [](NewPunch p, std::int64_t id) {
        p.device_id = id;
        return p;
    };
    // The refusals can share one moment because none of them leaves a row. The accepted punches
    // further down are spread a minute apart.
    const std::int64_t t = at(kDay, "11:00");
    expect_refused(punch(org, 60299, t, "in"), 404, "员工不存在或已离职");
    expect_refused(punch(org, 60203, t, "in"), 404, "员工不存在或已离职");
    expect_refused(punch(org, 60202, t, "in"), 403, "该员工账号已停用，无法打卡");
    // Web and mobile are recognised by the source of the punch, the field ban below by its type: a
    // field punch from a terminal is refused too.
    expect_refused(punch(org, 60201, t, "in", "mobile"), 403, "所属考勤组未开启移动端打卡");
    expect_refused(punch(org, 60201, t, "in", "web"), 403, "所属考勤组未开启 Web 网页打卡");
    expect_refused(punch(org, 60201, t, "field"), 403, "所属考勤组未开启外勤打卡");
    // This terminal exists and is enabled; it is only missing from the group's device_ids.
    expect_refused(with_device(punch(org, 60201, t, "in"), other), 403, "该考勤设备未授权给员工所属考勤组");
    // 60204 belongs to no group, so no terminal list applies and the terminal's own checks are
    // reached: first whether it exists, then whether it is enabled.
    expect_refused(with_device(punch(org, 60204, t, "in"), 999999), 404, "考勤设备不存在");
    expect_refused(with_device(punch(org, 60204, t, "in"), off), 403, "考勤设备已停用");
    // A make-up punch passes the account and group checks, not the terminal's.
    expect_refused(with_device(punch(org, 60202, t, "in", "manual_makeup"), off), 403, "考勤设备已停用");
    // Includes the make-up punch refused at the terminal: having passed the account and group
    // checks left no row behind.
    EXPECT_EQ(punches_of(org, 60201) + punches_of(org, 60202), 0);

    // The account is deactivated and its group forbids field punches, yet the make-up source gets
    // through both when no terminal is named.
    stored(punch(org, 60202, t, "field", "manual_makeup"));
    stored(with_device(punch(org, 60201, t + 60, "in"), allowed));
    // Nobody's group but the listed employees': everything is allowed for the others.
    for (const char* source : {"web", "mobile"}) stored(punch(org, 60204, t + 120, "field", source));
    // The terminal that was refused to 60201 accepts 60204, because the list restricts the group's
    // members and not the terminal.
    stored(with_device(punch(org, 60204, t + 180, "in"), other));
}

// The threshold is the lowest accepted value, and a punch without a confidence is not measured
// against it.
TEST_F(PunchIntake, TheTerminalsThresholdRefusesOnlyLowerConfidence) {
    constexpr int org = 603;
    employee({.org_num = org, .id = 60301});
    auto terminal = device(org, "T", ", npu_threshold", ", 0.78");
    auto with_confidence = [&](std::int64_t t, std::optional<float> c) {
        NewPunch p = punch(org, 60301, t, "field");
        p.device_id = terminal;
        p.confidence = c;
        return p;
    };
    expect_refused(with_confidence(at(kDay, "11:00"), 0.77f), 403, "人脸识别置信度低于设备安全阈值，已拒绝打卡");
    // The exact limit must pass. As a float 0.78 is about 0.77999997, so comparing it with 0.78 in
    // double precision would refuse this punch; the check has to bring both to the same precision.
    stored(with_confidence(at(kDay, "11:01"), 0.78f));
    stored(with_confidence(at(kDay, "11:02"), std::nullopt));
    // The two accepted punches; the one at 0.77 left nothing.
    EXPECT_EQ(punches_of(org, 60301), 2);
}

TEST_F(PunchIntake, AReplayedEventAnswersWithTheStoredPunchOfTheSameEmployeeOnly) {
    constexpr int org = 604;
    employee({.org_num = org, .id = 60401});
    employee({.org_num = org, .id = 60402});
    NewPunch p = punch(org, 60401, at(kDay, "11:00"), "in");
    // The blanks around the id are cut before it is stored and compared, so the row holds evt-1
    // and a second sending with the same blanks finds it.
    p.external_event_id = "  evt-1 ";
    Json first = stored(p);
    // Uses take instead of stored, because the disposition is part of the typed outcome.
    auto replayed = take(p);
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(replayed->disposition, PunchDisposition::replayed_event);
    Json again = punch_outcome_json(*replayed);
    EXPECT_EQ(again["idempotent_replay"], true);
    // Id, receipt number and sign-back must be those of the first answer: a terminal that lost
    // that answer shows the employee the same thing again.
    EXPECT_EQ(again["punch_id"], first["punch_id"]);
    EXPECT_EQ(again["receipt_no"], first["receipt_no"]);
    EXPECT_EQ(again["signback"], first["signback"]);
    EXPECT_EQ(again["work_date"], kDay);
    EXPECT_EQ(scalar("SELECT external_event_id FROM attendance_native.punches WHERE user_id = 60401"), "evt-1");

    // The copy differs only in the employee. Answering it as a replay would hand one employee's
    // receipt to another, so it is a conflict.
    NewPunch foreign = p;
    foreign.user_id = 60402;
    expect_refused(foreign, 409, "该外部事件 ID 已用于其他员工的打卡");
    // One row for both employees together: neither the replay nor the conflict added any.
    EXPECT_EQ(punches_of(org, 60401) + punches_of(org, 60402), 1);

    // Blanks are no id: both punches are stored, with an empty id.
    NewPunch blank = punch(org, 60402, at(kDay, "12:00"), "field");
    // If blanks counted as an id, the second sending would be answered as a replay and only one
    // row would exist.
    blank.external_event_id = "   ";
    stored(blank);
    stored(blank);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE user_id = 60402 AND external_event_id = ''"),
              "2");
}

TEST_F(PunchIntake, ATerminalSendingTheSameEventAgainGetsTheReplayNotTheRepeatedCapture) {
    // Same terminal, moment, type and event id: a repeated capture too, but the replay answers first.
    constexpr int org = 610;
    employee({.org_num = org, .id = 61001});
    NewPunch p = punch(org, 61001, at(kDay, "11:00"), "in");
    // With a terminal on the punch the repeated-capture rule applies as well, which the replay
    // test above, without a terminal, does not reach.
    p.device_id = device(org, "T");
    p.external_event_id = "dev:12:e-1";
    Json first = stored(p);
    Json again = stored(p);
    EXPECT_EQ(again["idempotent_replay"], true);
    // The key is absent, not false, when the rule did not answer.
    EXPECT_FALSE(again.contains("deduplicated"));
    EXPECT_EQ(again["punch_id"], first["punch_id"]);
    EXPECT_EQ(punches_of(org, 61001), 1);
}

TEST_F(PunchIntake, ARepeatedCaptureOfTheSameTerminalWithinTenSecondsIsNotStoredAgain) {
    constexpr int org = 605;
    employee({.org_num = org, .id = 60501});
    employee({.org_num = org, .id = 60502});
    auto terminal = device(org, "T");
    // Terminal and organisation stay fixed, so the cases differ only in employee, second and type.
    auto capture = [&](int user, const char* clock, const char* type) {
        NewPunch p = punch(org, user, at(kDay, clock), type);
        p.device_id = terminal;
        return stored(p);
    };
    Json first = capture(60501, "11:00:00", "in");
    // Exactly ten seconds still counts as a repeat: the window includes its end.
    Json repeat = capture(60501, "11:00:10", "in");
    EXPECT_EQ(repeat["deduplicated"], true);
    EXPECT_EQ(repeat["punch_id"], first["punch_id"]);
    // 11 s after the stored punch (and 1 s after the repeat, which was not stored): a new capture.
    EXPECT_FALSE(capture(60501, "11:00:11", "in").contains("deduplicated"));
    EXPECT_FALSE(capture(60501, "11:00:25", "out").contains("deduplicated"));
    // The punches at 11:00:00, 11:00:11 and 11:00:25; the one at 11:00:10 was answered from the
    // first.
    EXPECT_EQ(punches_of(org, 60501), 3);

    // Five seconds apart on one terminal and still two punches: undirected ones become an arrival
    // and then a sign-out, as the next test shows, so they are no repeat of the same type.
    for (const char* clock : {"11:00:00", "11:00:05"}) EXPECT_FALSE(capture(60502, clock, "auto").contains("deduplicated"));
    EXPECT_EQ(punches_of(org, 60502), 2);
}

TEST_F(PunchIntake, UndirectedPunchesAreTheArrivalFirstAndSignOutsAfter) {
    constexpr int org = 606;
    employee({.org_num = org, .id = 60601});
    std::vector<std::string> types;
    // The type "x" is no known direction and is treated as undirected. Each result depends on the
    // punches already stored that day, so the clock times must be sent in this order.
    for (const char* clock : {"11:00", "12:00", "13:00"}) types.push_back(stored(punch(org, 60601, at(kDay, clock), "x"))["punch_type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"in", "out", "out"}));
    // The resolved direction is what the row keeps, not only what the answer says.
    EXPECT_EQ(scalar("SELECT string_agg(punch_type, ',' ORDER BY id) FROM attendance_native.punches WHERE user_id = 60601"),
              "in,out,out");
}

TEST_F(PunchIntake, AStoredPunchCarriesItsReceiptDisplayAndDay) {
    constexpr int org = 607;
    department(org, 60700, "财务部");
    employee({.org_num = org, .id = 60701, .real_name = " 张三 ", .department_id = 60700, .user_num = "E-1"});
    // The two terminals differ in one switch each: one opens the door on a pass, the other gives
    // no sign-back.
    auto speaking = device(org, "S", ", open_door_on_pass", ", true");
    auto silent = device(org, "Q", ", signback_enabled", ", false");
    // Subscribes the organisation to the punch event. The test reads the queued delivery from its
    // table and does not need the address to answer.
    exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events) VALUES (" + n(org) +
         ", 'hook', 'http://127.0.0.1:1/', '{attendance.punch}')");

    NewPunch p = punch(org, 60701, at(kDay, "08:50"), "in");
    p.device_id = speaking;
    p.device_name = "大门";
    p.location_text = "一楼";
    // Confirms the sign-back on the employee's behalf at once, which is why the row below is
    // already confirmed and names 60701 as the one who did it.
    p.auto_confirm_user_signback = true;
    // The text is 2529 characters long with its two leading blanks; the row keeps 2000. The extra
    // JSON goes to extra_json.
    auto r = take(p, "  /apikey.php/media/file/3/ab" + std::string(2500, 'x'), Json{{"temp_source", "ir"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->disposition, PunchDisposition::stored);
    EXPECT_EQ(r->day.work_date, kDay);
    EXPECT_EQ(r->day.punch_count, 1);
    // The display must show the status of the day as recomputed with this punch, not an earlier
    // one.
    EXPECT_EQ(r->display.attendance_status, r->day.status);
    Json answer = punch_outcome_json(*r);
    std::int64_t id = answer["punch_id"];
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["work_date"], kDay);
    EXPECT_EQ(answer["punch_type"], "in");
    // The work date without dashes, then the punch id filled with zeros to six digits: id 42 gives
    // SB-20240305-000042.
    EXPECT_EQ(answer["receipt_no"], "SB-20240305-" + std::string(6 - n(id).size(), '0') + n(id));
    EXPECT_EQ(answer["employee"], (Json{{"id", 60701}, {"name", "张三"}, {"employee_no", "E-1"}, {"department", "财务部"}}));
    EXPECT_EQ(answer["daily"]["work_date"], kDay);
    EXPECT_EQ(answer["signback"]["open_door"], true);
    EXPECT_EQ(answer["signback"]["display_title"], "签到成功 · 张三");

    const std::string row = "FROM attendance_native.punches WHERE id = " + n(id);
    // One text joins the columns, so one comparison covers them all. In SQL a single NULL among
    // them would make the whole text NULL, so none may be missing.
    EXPECT_EQ(scalar("SELECT receipt_no || '/' || device_signback_status || '/' || user_signback_status || '/' || "
                     "user_signback_by || '/' || length(snapshot_url) || '/' || (extra_json->>'temp_source') " + row),
              answer["receipt_no"].get<std::string>() + "/sent/confirmed/60701/2000/ir");
    // The row keeps the very sign-back that was answered, which lets a later replay return the
    // same one.
    EXPECT_EQ(Json::parse(scalar("SELECT device_signback_payload " + row)), answer["signback"]);
    // The seal covers organisation, kind, punch, employee, status and a moment, here the punch's
    // own 08:50 and not the time the test runs. Changing any of these arguments in the intake
    // breaks this comparison.
    EXPECT_EQ(scalar("SELECT signback_seal " + row),
              compute_signback_seal(org, "punch", id, 60701, "confirmed", at(kDay, "08:50")));
    EXPECT_EQ(record_field(org, 60701, kDay, "punch_count"), "1");

    // Beyond the day: the terminal's counter, the live presence and the queued event.
    EXPECT_EQ(scalar("SELECT total_punches || '/' || status FROM attendance_native.devices WHERE id = " + n(speaking)),
              "1/online");
    // The zone comes from the punch's location text and the device name from the punch, not from
    // the terminal's row.
    EXPECT_EQ(scalar("SELECT state || '/' || work_date || '/' || zone || '/' || device_name || '/' || last_event_type "
                     "FROM attendance_native.presence_states WHERE user_id = 60701"),
              std::string("on_duty/") + kDay + "/一楼/大门/enter");
    // Read before the later punches of this test are sent, while the organisation has a single
    // queued delivery to find.
    Json event = Json::parse(scalar("SELECT payload FROM ruvodev_native.open_webhook_deliveries WHERE org_num = " + n(org)));
    EXPECT_EQ(event["punch_id"], id);
    EXPECT_EQ(event["event"], "attendance.punch");
    EXPECT_EQ(event["user_name"], "张三");
    EXPECT_EQ(event["attendance_status"], answer["signback"]["attendance_status"]);

    // The terminal without sign-back still records the punch; only the voice text is empty and the
    // delivery status says skipped.
    NewPunch quiet = punch(org, 60701, at(kDay, "18:30"), "out");
    quiet.device_id = silent;
    Json later = stored(quiet);
    EXPECT_EQ(later["signback"]["voice_text"], "");
    EXPECT_EQ(scalar("SELECT device_signback_status FROM attendance_native.punches WHERE id = " +
                     n(later["punch_id"].get<std::int64_t>())),
              "skipped");
    // An older punch does not move the presence back.
    stored(punch(org, 60701, at(kDay, "12:00"), "out", "web"));
    EXPECT_EQ(scalar("SELECT state || '/' || last_event_type FROM attendance_native.presence_states WHERE user_id = 60701"),
              "away/exit");
    // A punch without a terminal has no device to send a sign-back to and is stored as acked,
    // beside sent and skipped above.
    EXPECT_EQ(scalar("SELECT device_signback_status FROM attendance_native.punches WHERE source_type = 'web' AND user_id = 60701"),
              "acked");
}

TEST_F(PunchIntake, APunchWhoseDayCannotBeRecomputedIsNotStored) {
    constexpr int org = 608;
    employee({.org_num = org, .id = 60801});
    // The trigger makes the day's record fail inside the database for this one employee, so the
    // intake meets a real error after its checks have passed.
    exec("CREATE FUNCTION pg_temp_fail_day() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.user_id = 60801 THEN RAISE EXCEPTION 'day refused'; END IF; RETURN NEW; END $$");
    // Covers insert and update, so it fires whichever way the day's record is written.
    exec("CREATE TRIGGER fail_day BEFORE INSERT OR UPDATE ON attendance_native.daily_records FOR EACH ROW "
         "EXECUTE FUNCTION pg_temp_fail_day()");
    NewPunch p = punch(org, 60801, at(kDay, "11:00"), "in");
    p.external_event_id = "retry-me";
    // The caller gets a general text; the trigger's own message does not reach it.
    expect_refused(p, 500, "数据操作失败");
    // The punch and its day stand or fall together: a row left here would be a punch that was
    // never acknowledged.
    EXPECT_EQ(punches_of(org, 60801), 0);
    exec("DROP TRIGGER fail_day ON attendance_native.daily_records");
    // The terminal sends it again and it is stored once.
    EXPECT_FALSE(stored(p).contains("idempotent_replay"));
    EXPECT_TRUE(stored(p).contains("idempotent_replay"));
    EXPECT_EQ(punches_of(org, 60801), 1);
}

TEST_F(PunchIntake, AFailureBeyondTheDayDoesNotUndoThePunch) {
    constexpr int org = 609;
    employee({.org_num = org, .id = 60901});
    auto terminal = device(org, "T");
    // Same means as in the test before, aimed at the presence, which is written outside the part
    // that must succeed as a whole.
    exec("CREATE FUNCTION pg_temp_fail_presence() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.user_id = 60901 THEN RAISE EXCEPTION 'presence refused'; END IF; RETURN NEW; END $$");
    exec("CREATE TRIGGER fail_presence BEFORE INSERT OR UPDATE ON attendance_native.presence_states FOR EACH ROW "
         "EXECUTE FUNCTION pg_temp_fail_presence()");
    NewPunch p = punch(org, 60901, at(kDay, "11:00"), "in");
    p.device_id = terminal;
    Json r = stored(p);
    exec("DROP TRIGGER fail_presence ON attendance_native.presence_states");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(punches_of(org, 60901), 1);
    EXPECT_EQ(record_field(org, 60901, kDay, "punch_count"), "1");
    // Zero rows show that the failure did take place and the punch was acknowledged in spite of
    // it.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.presence_states WHERE user_id = 60901"), "0");
}

}  // namespace
}  // namespace tessaro::ta
