// The shift routes through the real server: the seeded list of a new organisation, the stored form of
// a created or updated shift (trimmed and upper-cased code, clamped minutes, dropped capture minutes),
// the one default shift, the refusals and who may write.
#include <gtest/gtest.h>

#include "settings_routes_fixture.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::n;
using testing::q;

// Drives the shift routes as administrators of three organisations and checks the outcome mostly
// in the database, not in the replies. `create` posts a body and returns the new id, `stored`
// reads that row back whole, and `defaults` lists the codes flagged as default. The tests share
// one database and clear nothing between them, so a code taken in one stays taken in its
// organisation for those after it. The seeded organisation serves the tests of the default flag,
// the second one nearly all other writes, and the third shows that foreign shifts are out of
// reach.
constexpr int kSeededOrg = 960;  // exists before the server starts, so the schema script seeds it
constexpr int kOrg = 961;
constexpr int kOtherOrg = 962;

// Repeats a whole string, because `std::string(n, c)` takes one char and the Chinese characters
// used here have three bytes each.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Holds just the four fields given here, so tests can merge in the one they are about. The default
// window is 09:00-18:00.
Json shift_body(const std::string& code, const std::string& name, int start = 540, int end = 1080) {
    return Json{{"code", code}, {"name", name}, {"start_minute", start}, {"end_minute", end}};
}

class ShiftRoutes : public testing::SettingsRoutes {
protected:
    static void SetUpTestSuite() {
        // Must come before `start_server`; inserted later, the organisation would have no seed
        // shifts and the list and default tests would fail.
        tessaro::testing::insert_organisation(db(), {.org_num = kSeededOrg});
        start_server();
        seeded_ = std::make_unique<Console>(console_of({.org_num = kSeededOrg, .id = 96001}, 2));
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 96101}, 2));
        other_ = std::make_unique<Console>(console_of({.org_num = kOtherOrg, .id = 96201}, 2));
    }
    static void TearDownTestSuite() {
        seeded_.reset();
        admin_.reset();
        other_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // After a refusal the failure is recorded and 0 returned, so the error body is never searched
    // for an id.
    static std::int64_t create(const Console& c, const Json& body) {
        auto r = c.send("POST", "/api/ta/shifts", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json()["id"].get<std::int64_t>() : 0;
    }
    // Selects named columns through `row_to_json`, so SQL NULL turns into JSON null and a whole
    // row can be compared with one literal.
    static Json stored(std::int64_t id) {
        return row("SELECT code, name, name_en, color_token, start_minute, end_minute, break_minutes, "
                   "grace_late_minutes, grace_early_minutes, absent_after_minutes, flexible_minutes, min_work_minutes, "
                   "auto_overtime_after_minutes, require_sign_out, is_default, enabled, capture_start_minute, "
                   "capture_end_minute FROM attendance_native.shifts WHERE id = " + n(id));
    }
    // Joins the codes of all flagged shifts, so two defaults at once would show as "A,B" and fail
    // a comparison with one code; with no default the result is compared with an empty string.
    static std::string defaults(int org) {
        return scalar("SELECT string_agg(code, ',' ORDER BY code) FROM attendance_native.shifts WHERE is_default AND "
                      "org_num = " + n(org));
    }
    static inline std::unique_ptr<Console> seeded_, admin_, other_;
};

TEST_F(ShiftRoutes, ANewOrganisationListsItsSeedShiftsDefaultFirst) {
    auto r = seeded_->get("/api/ta/shifts");
    ASSERT_EQ(r.status, 200);
    Json items = r.json()["items"];
    std::vector<std::string> codes;
    for (const auto& s : items) codes.push_back(s["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"DAY", "MORNING", "EVENING", "NIGHT", "FLEX"}));
    // Pins the number of fields in a list item, so adding or dropping one in the reply has to be
    // matched here.
    EXPECT_EQ(items[0].size(), 24u);
    EXPECT_EQ(items[0]["is_default"], true);
    EXPECT_EQ(items[0]["start_label"], "09:00");
    // An unset capture minute is null in the number field but an empty string in its label.
    EXPECT_EQ(items[0]["capture_start_minute"], nullptr);
    EXPECT_EQ(items[0]["capture_start_label"], "");
    EXPECT_EQ(items[3]["name"], "夜班");
    EXPECT_EQ(items[3]["start_label"], "22:00");
    EXPECT_EQ(items[3]["end_label"], "+1 06:30");
    EXPECT_EQ(items[3]["color_token"], "violet");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.attendance_groups WHERE org_num = " + n(kSeededOrg) +
                     " AND name = '全员标准考勤组'"),
              "1");

    // Holds only while no shift has been created in this organisation, so this test has to run
    // before those that use `admin_` to create some; they follow in definition order.
    EXPECT_EQ(admin_->get("/api/ta/shifts").json(), (Json{{"items", Json::array()}}));
}

TEST_F(ShiftRoutes, ACreatedShiftIsStoredInItsNormalForm) {
    // Nearly each optional field is sent just outside its range or with blanks around it, so one
    // row shows the limits together.
    Json body = merged(shift_body(" early-a ", " 早班A ", 450, 960),
                            {{"color_token", " danger "}, {"break_minutes", 500}, {"absent_after_minutes", 5},
                             {"min_work_minutes", 30}, {"auto_overtime_after_minutes", -5}, {"grace_late_minutes", 241},
                             {"capture_start_minute", 1500}, {"capture_end_minute", 420}, {"name_en", "  Early  "}});
    std::int64_t id = create(*admin_, body);
    // Out-of-range numbers are pulled to the nearest limit: break 500 to 360, late grace 241 to
    // 240, absence 5 to 15, minimum work 30 to 60, overtime -5 to 0. Capture minutes are treated
    // differently: 1500 is dropped to null, not clamped, while 420 stays. The fields not sent show
    // their defaults, such as 5 for early grace.
    EXPECT_EQ(stored(id), (Json{{"code", "EARLY-A"}, {"name", "早班A"}, {"name_en", "Early"}, {"color_token", "danger"},
                                {"start_minute", 450}, {"end_minute", 960}, {"break_minutes", 360},
                                {"grace_late_minutes", 240}, {"grace_early_minutes", 5}, {"absent_after_minutes", 15},
                                {"flexible_minutes", 0}, {"min_work_minutes", 60}, {"auto_overtime_after_minutes", 0},
                                {"require_sign_out", true}, {"is_default", false}, {"enabled", true},
                                {"capture_start_minute", nullptr}, {"capture_end_minute", 420}}));

    // Token names are matched with case, so "Danger" falls back to "info" just like the unknown
    // "blue", though " danger " above was trimmed and kept. The token is part of the code to keep
    // the three codes distinct.
    for (auto [token, stored_as] : {std::pair{"Danger", "info"}, {"blue", "info"}, {"neutral", "neutral"}}) {
        std::int64_t c = create(*admin_, merged(shift_body("C" + std::string(token), "颜色"), {{"color_token", token}}));
        EXPECT_EQ(stored(c)["color_token"], stored_as) << token;
    }
    std::int64_t night = create(*admin_, merged(shift_body("NIGHT2", "夜班二", 1320, 390),
                                                     {{"crosses_midnight", true}, {"capture_end_minute", 420}}));
    // The labels exist only in the list reply, not in the table, so the new shift is looked up
    // there by id.
    Json listed, all = admin_->get("/api/ta/shifts").json();
    for (const auto& s : all["items"])
        if (s["id"] == night) listed = s;
    EXPECT_EQ(listed["end_label"], "+1 06:30");
    // The capture label has no "+1", though the shift crosses midnight and its end label does.
    EXPECT_EQ(listed["capture_end_label"], "07:00");
}

TEST_F(ShiftRoutes, CreateRefusesEmptyOrLongTextsAndWindowsOutsideTheDay) {
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // Pairs on either side of each limit: 24 and 25 characters for the code, 21 and 22 for the
    // name, which are 63 and 66 bytes in UTF-8. Too long gets the same message as empty. The
    // ideographic space U+3000 counts as blank. Start and end must lie in 0 to 1439, so 1440 is
    // refused.
    const Case cases[] = {
        {shift_body(std::string(24, 'A'), "长度"), 200, ""},
        {shift_body(std::string(25, 'A'), "长度"), 400, "班次代码与名称不能为空"},
        {shift_body("NAME21", repeat("班", 21)), 200, ""},
        {shift_body("NAME22", repeat("班", 22)), 400, "班次代码与名称不能为空"},
        {shift_body("  ", "空代码"), 400, "班次代码与名称不能为空"},
        {shift_body("BLANKNAME", " \u3000 "), 400, "班次代码与名称不能为空"},
        {shift_body("START-1", "起", -1, 600), 400, "班次起止时间无效"},
        {shift_body("END1440", "止", 540, 1440), 400, "班次起止时间无效"},
        {shift_body("EDGES", "边界", 0, 1439), 200, ""},
    };
    for (const auto& c : cases) {
        auto r = admin_->send("POST", "/api/ta/shifts", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.body, tessaro::testing::error_body(c.message)) << c.body.dump();
        }
    }
    // A missing required field fails while the body is being read, so it is 422 with the parser's
    // text, not the 400 of the route's own checks.
    auto missing = admin_->send("POST", "/api/ta/shifts", Json{{"code", "X"}, {"name", "缺起点"}, {"end_minute", 1}});
    EXPECT_EQ(missing.status, 422);
    EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type")) << missing.body;
    // Null is not the same as leaving the field out: the break refuses it, while the capture
    // minute below accepts it as "not set".
    auto null_break = admin_->send("POST", "/api/ta/shifts", merged(shift_body("NB", "空休息"), {{"break_minutes", nullptr}}));
    EXPECT_EQ(null_break.status, 422) << null_break.body;
    auto null_capture = admin_->send("POST", "/api/ta/shifts",
                                     merged(shift_body("NC", "空抓拍"), {{"capture_start_minute", nullptr}}));
    EXPECT_EQ(null_capture.status, 200) << null_capture.body;
    // 2^40 does not fit a 32-bit integer, so it is refused while parsing and never reaches the
    // clamp that turned 500 into 360.
    auto wide = admin_->send("POST", "/api/ta/shifts", merged(shift_body("W", "宽"), {{"break_minutes", 1LL << 40}}));
    EXPECT_EQ(wide.status, 422);
    // The body lacks the required fields too, so 415 shows that the content type is judged first.
    EXPECT_EQ(admin_->send_text("POST", "/api/ta/shifts", "{}", "text/plain").status, 415);
}

// Only a code the organisation already has is a taken code; an insert that fails for another reason
// is a database failure, not a hint to pick another code.
TEST_F(ShiftRoutes, AnInsertFailingForAnotherReasonIsNotATakenCode) {
    exec("CREATE FUNCTION pg_temp_refuse_shift() RETURNS trigger LANGUAGE plpgsql AS "
         "$$BEGIN RAISE EXCEPTION 'refused for the test'; END$$");
    // The condition compares with the upper-cased code, while the request sends "broken": the
    // trigger fires because the route normalises before it inserts. Other codes pass untouched.
    exec("CREATE TRIGGER refuse_shift BEFORE INSERT ON attendance_native.shifts FOR EACH ROW "
         "WHEN (NEW.code = 'BROKEN') EXECUTE FUNCTION pg_temp_refuse_shift()");
    auto r = admin_->send("POST", "/api/ta/shifts", shift_body("broken", "坏班次"));
    // Both are dropped before the result is checked, so a failing expectation cannot leave them
    // behind for later tests. The trigger goes first because PostgreSQL refuses to drop a function
    // that a trigger still depends on.
    exec("DROP TRIGGER refuse_shift ON attendance_native.shifts");
    exec("DROP FUNCTION pg_temp_refuse_shift()");
    expect_refusal(r, 500, "数据操作失败");
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.shifts WHERE code = 'BROKEN'"), "0");
}

TEST_F(ShiftRoutes, OneShiftIsTheDefaultAndARefusedCreateKeepsTheOldOne) {
    // " day " becomes "DAY" and collides with the seeded shift. As the request also asks to be the
    // default, the old flag must survive the refusal.
    auto r = seeded_->send("POST", "/api/ta/shifts", merged(shift_body(" day ", "又一个白班"), {{"is_default", true}}));
    expect_refusal(r, 409, "班次代码已存在");
    EXPECT_EQ(defaults(kSeededOrg), "DAY") << "the cleared default is rolled back with the insert";

    std::int64_t late = create(*seeded_, merged(shift_body("LATE", "晚班"), {{"is_default", true}}));
    EXPECT_EQ(defaults(kSeededOrg), "LATE");
    // The list puts the default first, so the new shift overtakes the seeded ones.
    EXPECT_EQ(seeded_->get("/api/ta/shifts").json()["items"][0]["id"], late);

    // Updating another shift to the default moves the flag; an unknown id changes no flag.
    std::int64_t day = std::stoll(scalar("SELECT id FROM attendance_native.shifts WHERE code = 'DAY' AND org_num = " +
                                         n(kSeededOrg)));
    // Asks for the default on an id that does not exist; clearing the old flag must not outlive
    // the 404.
    auto missing = seeded_->send("PUT", "/api/ta/shifts/99999999", merged(shift_body("DAY", "标准白班"), {{"is_default", true}}));
    expect_refusal(missing, 404, "班次不存在");
    EXPECT_EQ(defaults(kSeededOrg), "LATE");
    auto moved = seeded_->send("PUT", "/api/ta/shifts/" + n(day), merged(shift_body("DAY", "标准白班"), {{"is_default", true}}));
    EXPECT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(defaults(kSeededOrg), "DAY");
    // This body has no `is_default`, and the update reads that as false instead of keeping the
    // stored value. A client has to resend the flag to keep it.
    auto unset = seeded_->send("PUT", "/api/ta/shifts/" + n(day), shift_body("DAY", "标准白班"));
    EXPECT_EQ(unset.status, 200);
    EXPECT_EQ(defaults(kSeededOrg), "") << "the organisation may be left without a default shift";
    EXPECT_EQ(defaults(kOrg), "") << "other organisations keep theirs";
}

TEST_F(ShiftRoutes, UpdateStoresTheNormalFormAndRefusesATakenCode) {
    std::int64_t a = create(*admin_, shift_body("UPD-A", "甲"));
    std::int64_t b = create(*admin_, shift_body("UPD-B", "乙"));
    // 1500 and -20 would be refused with 400 on create, but an update does not check the window.
    // The other fields go through the same rules as on create.
    Json body = merged(shift_body(" upd-a2 ", " 甲二 ", 1500, -20),
                            {{"absent_after_minutes", 1000}, {"grace_late_minutes", -3}, {"capture_start_minute", 0},
                             {"capture_end_minute", 1440}, {"color_token", "Danger"}});
    auto r = admin_->send("PUT", "/api/ta/shifts/" + n(a), body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    Json s = stored(a);
    EXPECT_EQ(s["code"], "UPD-A2");
    EXPECT_EQ(s["name"], "甲二");
    EXPECT_EQ(s["start_minute"], 1500) << "the update stores the window as sent";
    EXPECT_EQ(s["end_minute"], -20);
    // The upper end of the absence limit, 1000 to 720; the create test met its lower end, 15.
    EXPECT_EQ(s["absent_after_minutes"], 720);
    EXPECT_EQ(s["grace_late_minutes"], 0);
    // Zero is a real capture minute, midnight, and must not be taken for "not set"; 1440 is just
    // past the last valid minute, 1439, and becomes null.
    EXPECT_EQ(s["capture_start_minute"], 0);
    EXPECT_EQ(s["capture_end_minute"], nullptr);
    EXPECT_EQ(s["color_token"], "info");

    Json before_b = stored(b);
    // The code was taken by the rename of the first shift above. The row is compared before and
    // after, since a refused update must change nothing.
    expect_refusal(admin_->send("PUT", "/api/ta/shifts/" + n(b), shift_body("UPD-A2", "乙")), 409, "班次代码冲突或更新失败");
    EXPECT_EQ(stored(b), before_b);
    expect_refusal(admin_->send("PUT", "/api/ta/shifts/" + n(b), shift_body("   ", "乙")), 400, "班次代码与名称不能为空");
    // A shift of another organisation answers like an unknown id, so the reply does not reveal
    // that it exists.
    expect_refusal(other_->send("PUT", "/api/ta/shifts/" + n(b), shift_body("X", "乙")), 404, "班次不存在");
    auto bad_id = admin_->send("PUT", "/api/ta/shifts/abc", shift_body("X", "乙"));
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL")) << bad_id.body;
}

TEST_F(ShiftRoutes, DeleteLeavesGroupsWithoutTheShift) {
    std::int64_t s = create(*admin_, shift_body("GONE", "将删"));
    std::int64_t g = group(kOrg, "删除班次的组", s);
    // Tried while the shift still exists, so the 404 comes from the organisation and not from a
    // missing row; the delete below then succeeds.
    expect_refusal(del(*other_, "/api/ta/shifts/" + n(s)), 404, "班次不存在");
    auto r = del(*admin_, "/api/ta/shifts/" + n(s));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.shifts WHERE id = " + n(s)), "0");
    // The group itself must remain, with only its reference cleared; `coalesce` turns the NULL
    // into a text that can be compared.
    EXPECT_EQ(scalar("SELECT coalesce(default_shift_id::text, 'null') FROM attendance_native.attendance_groups WHERE id = " + n(g)),
              "null");
    // One entry for the one successful delete, found by the shift's id although the shift is gone.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.shift.delete' AND resource_id = " + n(s)),
              "1");
    expect_refusal(del(*admin_, "/api/ta/shifts/" + n(s)), 404, "班次不存在");
}

TEST_F(ShiftRoutes, OnlyWritersOfTheSettingsMayChangeShifts) {
    struct Case {
        int id;
        int level;
        std::string rules;
        bool readonly;
        int status;
        std::string message;
    };
    // Level 1 alone may not write, and neither may rules 36 and 37; one of 30, 33 or 34 is enough,
    // even at level 0. Read-only outranks the rest: level 2 is refused, with a message of its own.
    const Case cases[] = {
        {96110, 1, "", false, 403, "当前账号没有此权限"},
        {96111, 0, "36,37", false, 403, "当前账号没有此权限"},
        {96112, 0, "30", false, 200, ""},
        {96113, 1, "33", false, 200, ""},
        {96114, 0, "34", false, 200, ""},
        {96115, 2, "", true, 403, "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作"},
    };
    for (const auto& c : cases) {
        // A separate account for each case, with the id also in the shift code, so no accepted
        // create can fail on a taken code.
        Console who = console_of({.org_num = kOrg, .id = c.id}, c.level, c.rules, c.readonly);
        auto r = who.send("POST", "/api/ta/shifts", shift_body("P" + n(c.id), "权限"));
        EXPECT_EQ(r.status, c.status) << c.id << " " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.body, tessaro::testing::error_body(c.message)) << c.id;
        }
        EXPECT_EQ(who.get("/api/ta/shifts").status, 200) << "every signed-in user may list";
    }
    EXPECT_EQ(server_->client().get("/api/ta/shifts").status, 401);
}

}  // namespace
}  // namespace tessaro::ta
