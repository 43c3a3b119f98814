// The attendance group routes through the real server: the stored form of a created or updated group
// (group type, sign-back pair, absence mode, locations), the listed sign-back pair, the default shift of
// another organisation refused, and the rule revision an update leaves when a rule value changes.
#include <gtest/gtest.h>

#include "settings_routes_fixture.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::n;

// The first organisation is the one under test. The second owns a shift and an administrator that
// must stay invisible to the first.
constexpr int kOrg = 971;
constexpr int kOtherOrg = 972;

// Builds names at the length limit. The piece used is one character of three UTF-8 bytes: 26
// copies (78 bytes) are stored, 27 (81 bytes) are refused.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class GroupRoutes : public testing::SettingsRoutes {
protected:
    // Runs once for the suite, so the tests share these consoles and shifts and see the groups
    // that earlier tests left behind.
    static void SetUpTestSuite() {
        start_server();
        // The spaces around the name are deliberate input: the revision test expects the trimmed
        // name in created_by_name.
        admin_ = std::make_unique<Console>(console_of({.org_num = kOrg, .id = 97101, .real_name = " 王管理 "}, 2));
        other_ = std::make_unique<Console>(console_of({.org_num = kOtherOrg, .id = 97201}, 2));
        // Both shifts have the same code and the same hours (minute 540 is 09:00, 1080 is 18:00),
        // so only the organisation tells them apart.
        shift_ = shift(kOrg, "G-DAY", "组班次", 540, 1080);
        foreign_shift_ = shift(kOtherOrg, "G-DAY", "别家班次", 540, 1080);
    }
    // This static function hides the base class's one of the same name, so the base teardown has
    // to be called by name. The consoles go first, while the server's fixture still stands.
    static void TearDownTestSuite() {
        admin_.reset();
        other_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Returns 0 after a refused create. The failure is recorded without ending the test, so a
    // caller goes on with an id that names no group.
    static std::int64_t create(const Json& body) {
        auto r = admin_->send("POST", "/api/ta/groups", body);
        EXPECT_EQ(r.status, 200) << body.dump() << r.body;
        return r.status == 200 ? r.json()["id"].get<std::int64_t>() : 0;
    }
    // Reads the table instead of the list route, because the list reworks some values, such as the
    // sign-back pair, before it shows them.
    static Json stored(std::int64_t id) {
        return row("SELECT name, group_type, default_shift_id, workdays, require_signback, signback_mode, "
                   "absent_review_mode, timezone, geo_locations, skip_holidays, enabled FROM "
                   "attendance_native.attendance_groups WHERE id = " + n(id));
    }
    // Gives a JSON null when the group is not in the console's list, which is how a test checks
    // that it is hidden.
    static Json listed(const Console& c, std::int64_t id) {
        // The answer is kept in a named variable because the loop runs over a reference into it; a
        // temporary would be gone before the first turn.
        Json all = c.get("/api/ta/groups").json();
        for (const auto& g : all["items"])
            if (g["id"] == id) return g;
        return nullptr;
    }
    // The count comes back as text, so it is compared with "0" or "1", not with a number.
    static std::string revisions(std::int64_t group_id) {
        return scalar("SELECT count(*) FROM attendance_native.rule_revisions WHERE scope_kind = 'group' AND target_id = " +
                      n(group_id));
    }
    static inline std::unique_ptr<Console> admin_, other_;
    static inline std::int64_t shift_ = 0, foreign_shift_ = 0;
};

// Unknown words do not fail a create: they fall back to a default. Each case sends a few fields
// and checks the columns they decide, by way of create() and stored().
TEST_F(GroupRoutes, ACreatedGroupIsStoredInItsNormalForm) {
    struct Case {
        // Laid over a body that holds just a name, so a case lists only the fields it is about;
        // the last two replace the name as well.
        Json given;
        Json stored;  // the columns compared
    };
    // A group type must match exactly, or it becomes "fixed". The sign-back mode is trimmed and,
    // when sent as text, decides the flag: " monthly " with false is stored as true and "monthly",
    // while "Off" is no known word and becomes "daily". Without a mode the flag decides. A
    // location value that is not a list is stored as an empty list, but workdays are kept as sent,
    // repeats and zero included.
    const Case cases[] = {
        {{{"group_type", "roster"}}, {{"group_type", "roster"}}},
        {{{"group_type", "free"}}, {{"group_type", "free"}}},
        {{{"group_type", "Roster"}}, {{"group_type", "fixed"}}},
        {{{"group_type", "roster "}}, {{"group_type", "fixed"}}},
        {{{"group_type", "weekly"}}, {{"group_type", "fixed"}}},
        {{{"signback_mode", " monthly "}, {"require_signback", false}}, {{"require_signback", true}, {"signback_mode", "monthly"}}},
        {{{"signback_mode", "off"}, {"require_signback", true}}, {{"require_signback", false}, {"signback_mode", "off"}}},
        {{{"signback_mode", "abnormal_only"}}, {{"require_signback", true}, {"signback_mode", "abnormal_only"}}},
        {{{"signback_mode", "weekly"}}, {{"require_signback", true}, {"signback_mode", "daily"}}},
        {{{"signback_mode", "Off"}}, {{"require_signback", true}, {"signback_mode", "daily"}}},
        {{{"signback_mode", "  "}, {"require_signback", true}}, {{"require_signback", true}, {"signback_mode", "daily"}}},
        {{{"signback_mode", nullptr}}, {{"require_signback", false}, {"signback_mode", "off"}}},
        {{{"require_signback", true}}, {{"require_signback", true}, {"signback_mode", "daily"}}},
        {{{"absent_review_mode", " review "}}, {{"absent_review_mode", "review"}}},
        {{{"absent_review_mode", "REVIEW"}}, {{"absent_review_mode", "auto"}}},
        {Json::object(), {{"absent_review_mode", "auto"}, {"timezone", "Asia/Shanghai"}, {"workdays", {1, 2, 3, 4, 5}}}},
        {{{"timezone", "  "}}, {{"timezone", ""}}},
        {{{"geo_locations", {{"lat", 1}}}}, {{"geo_locations", Json::array()}}},
        {{{"geo_locations", "here"}}, {{"geo_locations", Json::array()}}},
        {{{"geo_locations", nullptr}}, {{"geo_locations", Json::array()}}},
        {{{"geo_locations", {{{"lat", 31.2}, {"name", "总部"}}}}}, {{"geo_locations", {{{"lat", 31.2}, {"name", "总部"}}}}}},
        {{{"workdays", {7, 7, 0}}}, {{"workdays", {7, 7, 0}}}},
        {{{"name", repeat("组", 26)}}, {{"name", repeat("组", 26)}}},
        {{{"name", "  行政部 "}, {"default_shift_id", shift_}}, {{"name", "行政部"}, {"default_shift_id", shift_}}},
    };
    for (const auto& c : cases) {
        Json body = merged(Json{{"name", "考勤组"}}, c.given);
        Json s = stored(create(body));
        // Only the columns named by the case are compared; the other defaults are left to the case
        // with the empty body.
        for (const auto& [key, value] : c.stored.items()) EXPECT_EQ(s[key], value) << body.dump() << " " << key;
    }
}

TEST_F(GroupRoutes, CreateRefusesABadNameAndAnotherOrganisationsShift) {
    // Counts the groups of all organisations, so a row written under the wrong one would show too.
    std::int64_t before = std::stoll(scalar("SELECT count(*) FROM attendance_native.attendance_groups"));
    // A name that is too long gets the same message as an empty one.
    expect_refusal(admin_->send("POST", "/api/ta/groups", Json{{"name", repeat("组", 27)}}), 400, "考勤组名称不能为空");
    // U+3000, the ideographic space, is trimmed like an ordinary space, so this name is empty.
    expect_refusal(admin_->send("POST", "/api/ta/groups", Json{{"name", " \u3000 "}}), 400, "考勤组名称不能为空");
    expect_refusal(admin_->send("POST", "/api/ta/groups", Json{{"name", "借用"}, {"default_shift_id", foreign_shift_}}), 400,
                   "指定班次不属于当前组织");
    // A shift id that exists nowhere gets the same answer as one of another organisation.
    expect_refusal(admin_->send("POST", "/api/ta/groups", Json{{"name", "无此班次"}, {"default_shift_id", 987654321}}), 400,
                   "指定班次不属于当前组织");
    EXPECT_EQ(std::stoll(scalar("SELECT count(*) FROM attendance_native.attendance_groups")), before);

    // These bodies fail on the type or presence of a field, hence 422 and not 400: no name, null
    // where null is not accepted, a weekday as text, and 1 << 33 (8589934592), which is beyond a
    // 32-bit id.
    for (const Json& body : {Json{{"group_type", "x"}}, Json{{"name", "空"}, {"workdays", nullptr}},
                             Json{{"name", "空"}, {"enabled", nullptr}}, Json{{"name", "错"}, {"workdays", {"1"}}},
                             Json{{"name", "大"}, {"user_ids", {1LL << 33}}}}) {
        auto r = admin_->send("POST", "/api/ta/groups", body);
        EXPECT_EQ(r.status, 422) << body.dump() << r.body;
    }
    Console reader = console_of({.org_num = kOrg, .id = 97110}, 1);
    expect_refusal(reader.send("POST", "/api/ta/groups", Json{{"name", "无权"}}), 403, "当前账号没有此权限");
    // Deleting an unknown group normally answers 200, so the 403 shows that the permission is
    // checked before the group is looked at.
    expect_refusal(del(reader, "/api/ta/groups/1"), 403, "当前账号没有此权限");
}

// The rows are inserted directly, past the create route, which would never store the first two
// pairs. The list must turn sign-back off if either the flag or the mode says so.
TEST_F(GroupRoutes, TheListShowsTheSignbackPairAsItApplies) {
    std::int64_t seedlike = group(kOrg, "种子组", shift_, "{}", "{}", ", require_signback, signback_mode", ", false, 'daily'");
    std::int64_t contradictory = group(kOrg, "矛盾组", std::nullopt, "{}", "{}", ", require_signback, signback_mode", ", true, 'off'");
    std::int64_t monthly = group(kOrg, "月组", std::nullopt, "{}", "{}", ", require_signback, signback_mode", ", true, 'monthly'");
    Json g = listed(*admin_, seedlike);
    EXPECT_EQ(g["require_signback"], false);
    EXPECT_EQ(g["signback_mode"], "off");
    EXPECT_EQ(g["default_shift_name"], "组班次");
    // Fixes the number of fields in a list item; adding a field to the answer means changing this
    // number.
    EXPECT_EQ(g.size(), 19u);
    EXPECT_EQ(listed(*admin_, contradictory)["require_signback"], false);
    // A group without a default shift shows an empty name, not null.
    EXPECT_EQ(listed(*admin_, contradictory)["default_shift_name"], "");
    EXPECT_EQ(listed(*admin_, monthly)["signback_mode"], "monthly");
    EXPECT_EQ(listed(*admin_, monthly)["require_signback"], true);
    EXPECT_EQ(listed(*other_, monthly), nullptr) << "another organisation's list";

    // A row that names another organisation's shift (written before such ids were refused) never shows
    // that shift's name.
    std::int64_t borrowed = group(kOrg, "旧数据组", foreign_shift_);
    EXPECT_EQ(listed(*admin_, borrowed)["default_shift_name"], "");
    // The id is still shown as stored; only the name is withheld.
    EXPECT_EQ(listed(*admin_, borrowed)["default_shift_id"], foreign_shift_);
    // The create route would have stored an empty list here. The list route passes an object
    // through unchanged.
    exec("UPDATE attendance_native.attendance_groups SET geo_locations = '{\"a\":1}' WHERE id = " + n(borrowed));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(listed(*admin_, borrowed)["geo_locations"], (Json{{"a", 1}}));
}

TEST_F(GroupRoutes, AnUpdateLeavesARevisionOnlyWhenARuleValueChanges) {
    std::int64_t id = create(Json{{"name", "行政部"}, {"default_shift_id", shift_}, {"user_ids", {1, 2}}});
    // Sends the original name and shift unless the body replaces them. A field left out can fall
    // back to its default, so the later calls repeat the workdays and change just what they test.
    auto update = [&](const Json& body) {
        auto r = admin_->send("PUT", "/api/ta/groups/" + n(id), merged(Json{{"name", "行政部"}, {"default_shift_id", shift_}}, body));
        EXPECT_EQ(r.status, 200) << body.dump() << r.body;
    };
    update({{"user_ids", {3}}, {"device_ids", {9}}, {"allow_web_punch", false}, {"timezone", "UTC"}, {"enabled", false}});
    update({{"name", "行政二部"}});
    EXPECT_EQ(revisions(id), "0") << "members, devices, switches, time zone, enabled and name are no rule values";
    EXPECT_EQ(stored(id)["name"], "行政二部");
    EXPECT_EQ(stored(id)["enabled"], true) << "a body without the switch turns the group on again";

    // Adds Saturday to the default Monday to Friday, the first change of a rule value.
    update({{"workdays", {1, 2, 3, 4, 5, 6}}});
    ASSERT_EQ(revisions(id), "1");
    Json rev = row("SELECT summary, before_json, after_json, created_by, created_by_name, effective_date FROM "
                   "attendance_native.rule_revisions WHERE target_id = " + n(id));
    // The helper sends the old name again, so this update also renames the group back; the summary
    // carries the new name, not the stored "行政二部".
    EXPECT_EQ(rev["summary"], "考勤组「行政部」回签=off · 旷工模式=auto");
    // These six fields are the rule values that a revision records. The snapshot holds all of
    // them, not only the one that changed.
    Json before{{"default_shift_id", shift_}, {"workdays", {1, 2, 3, 4, 5}}, {"skip_holidays", true},
                {"require_signback", false}, {"signback_mode", "off"}, {"absent_review_mode", "auto"}};
    EXPECT_EQ(rev["before_json"], before);
    EXPECT_EQ(rev["after_json"], merged(before, {{"workdays", {1, 2, 3, 4, 5, 6}}}));
    EXPECT_EQ(rev["created_by"], 97101);
    EXPECT_EQ(rev["created_by_name"], "王管理");
    EXPECT_EQ(rev["effective_date"], "");

    update({{"workdays", {6, 5, 4, 3, 2, 1}}});
    EXPECT_EQ(revisions(id), "2") << "another order is another value";
    // Two rule values change in one request and leave one revision.
    update({{"workdays", {6, 5, 4, 3, 2, 1}}, {"signback_mode", "monthly"}, {"absent_review_mode", "review"}});
    EXPECT_EQ(revisions(id), "3");
    EXPECT_EQ(scalar("SELECT summary FROM attendance_native.rule_revisions WHERE target_id = " + n(id) +
                     " ORDER BY id DESC LIMIT 1"),
              "考勤组「行政部」回签=monthly · 旷工模式=review");
    // A null shift clears the default shift, which is itself a rule change.
    update({{"workdays", {6, 5, 4, 3, 2, 1}}, {"signback_mode", "monthly"}, {"absent_review_mode", "review"},
            {"default_shift_id", nullptr}});
    EXPECT_EQ(revisions(id), "4");
    EXPECT_EQ(stored(id)["default_shift_id"], nullptr);
    // Each of the six successful updates is audited, though only four of them left a revision.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'ta.group.update' AND resource_id = " + n(id)),
              "6");
}

TEST_F(GroupRoutes, AnUpdateRefusesWhatItCannotStore) {
    std::int64_t id = create(Json{{"name", "不动组"}});
    Json before = stored(id);
    expect_refusal(admin_->send("PUT", "/api/ta/groups/" + n(id), Json{{"name", "借用"}, {"default_shift_id", foreign_shift_}}),
                   400, "指定班次不属于当前组织");
    expect_refusal(admin_->send("PUT", "/api/ta/groups/" + n(id), Json{{"name", "  "}}), 400, "考勤组名称不能为空");
    // The workdays would be a rule change, so an update that slipped through would also leave a
    // revision. A foreign group answers like an unknown one.
    expect_refusal(other_->send("PUT", "/api/ta/groups/" + n(id), Json{{"name", "别家"}, {"workdays", {1}}}), 404, "考勤组不存在");
    expect_refusal(admin_->send("PUT", "/api/ta/groups/987654321", Json{{"name", "无"}, {"workdays", {1}}}), 404, "考勤组不存在");
    EXPECT_EQ(stored(id), before);
    EXPECT_EQ(revisions(id), "0");
    // A refused update must not leave a revision for a group that does not exist.
    EXPECT_EQ(revisions(987654321), "0");
}

TEST_F(GroupRoutes, DeleteAnswersOkWhetherOrNotTheGroupExisted) {
    std::int64_t id = create(Json{{"name", "将删组"}});
    EXPECT_EQ(del(*other_, "/api/ta/groups/" + n(id)).status, 200);
    EXPECT_NE(stored(id), nullptr) << "another organisation's delete touches nothing";
    EXPECT_EQ(del(*admin_, "/api/ta/groups/" + n(id)).json(), (Json{{"ok", true}}));
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.attendance_groups WHERE id = " + n(id)), "0");
    EXPECT_EQ(del(*admin_, "/api/ta/groups/" + n(id)).status, 200);
    // All three requests are audited: the foreign one, the one that deleted the row and the
    // repeated one.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'ta.group.delete' AND resource_id = " + n(id)),
              "3");
}

}  // namespace
}  // namespace tessaro::ta
