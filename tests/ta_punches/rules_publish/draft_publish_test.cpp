// Draft publishing and revision rollback through the real server: a published draft and its rollback
// leave the group, the shift and the away policy exactly as they were, the draft's changes are read by
// their types, the affected employees are counted, and rollback restores each kind of revision on its
// own terms.
#include <gtest/gtest.h>

#include "core/routes.hpp"
#include "support/console.hpp"
#include "support/inprocess_server.hpp"
#include "ta_punches/attendance_server.hpp"
#include "ta_punches/routes.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::n;
using testing::q;

// The organisation that the fixture fills and several tests share. Those tests compare its rules
// with a snapshot, so a test that publishes here must roll its changes back.
constexpr int kOrg = 4200;

// Fixture with one server and one prepared organisation for the suite. Tests send drafts and
// rollbacks through a Console and then read the tables directly, so they check the stored rows and
// not just the answers. Tests that leave changed rules behind use organisation numbers of their
// own.
class DraftPublishing : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        department(kOrg, 42, "目标部门");
        department(kOrg, 43, "别的部门");
        admin_ = std::make_unique<Console>(server_->client(),
                                           login({.org_num = kOrg, .id = 420001, .real_name = "发布人"}, 2));
        // Five accounts around the target group, of which two count as affected: 420010 is named
        // by the group and 420011 belongs to its department 42. 420012 is in another department,
        // and the accounts with disable 0 and is_delete 1 are left out although they are in
        // department 42.
        add_employees({{.org_num = kOrg, .id = 420010, .real_name = "直属"},
                       {.org_num = kOrg, .id = 420011, .real_name = "部门成员", .department_id = 42},
                       {.org_num = kOrg, .id = 420012, .department_id = 43},
                       {.org_num = kOrg, .id = 420013, .disable = 0, .department_id = 42},
                       {.org_num = kOrg, .id = 420014, .is_delete = 1, .department_id = 42}});
        // DAY is inserted before OTHER, so it is shifts[0] in the state ordered by id. It is the
        // default of the organisation, while the group points to OTHER; a draft for the group must
        // therefore change OTHER and leave DAY alone.
        day_ = shift(kOrg, "DAY", "标准白班", 540, 1080, ", is_default", ", true");
        other_shift_ = shift(kOrg, "OTHER", "目标班次", 600, 1140, ", absent_after_minutes, grace_late_minutes",
                             ", 100, 8");
        group_ = group(kOrg, "目标组", other_shift_, "{420010}", "{42}", ", require_signback, signback_mode",
                       ", false, 'daily'");
        // The values differ from the defaults, such as 25 instead of 15 minutes, so that a publish
        // or rollback that reset a column would show. The notify columns are there to prove that
        // rule changes leave them alone.
        exec("INSERT INTO attendance_native.away_policies (org_num, threshold_minutes, notify_dingtalk, "
             "notify_admin_user_ids, work_hours_mode) VALUES (" + n(kOrg) + ", 25, true, '{1,2}', 'presence_sum')");
    }
    static void TearDownTestSuite() {
        // The console was made from the server's client, so it is released before the base class
        // takes the server down.
        admin_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    static tessaro::testing::HttpResult publish(const Console& c, const Json& body) {
        return c.send("POST", "/api/ta/rules/publish-draft", body);
    }
    static tessaro::testing::HttpResult rollback(const Console& c, std::int64_t id) {
        return c.send("POST", "/api/ta/rules/revisions/" + n(id) + "/rollback", Json::object());
    }
    // Every stored rule value of an organisation: its groups, its shifts and its away policy.
    static Json rules_state(int org) {
        // An aggregate over no rows is NULL in SQL, and a missing policy gives no row; an empty
        // text from scalar() stands for both and becomes a Json null, since parsing it would
        // throw.
        auto doc = [&](const std::string& sql) {
            std::string text = scalar(sql);
            return text.empty() ? Json(nullptr) : Json::parse(text);
        };
        // The timestamps are removed because a write may change them even when the rules end up
        // the same. Ordering by id keeps array positions stable, which the tests rely on when they
        // index groups and shifts.
        return Json{{"groups", doc("SELECT jsonb_agg(to_jsonb(g) - 'updated_at' - 'created_at' ORDER BY id)::text FROM "
                                   "attendance_native.attendance_groups g WHERE org_num = " + n(org))},
                    {"shifts", doc("SELECT jsonb_agg(to_jsonb(s) - 'updated_at' - 'created_at' ORDER BY id)::text FROM "
                                   "attendance_native.shifts s WHERE org_num = " + n(org))},
                    {"policy", doc("SELECT (to_jsonb(p) - 'updated_at')::text FROM attendance_native.away_policies p "
                                   "WHERE org_num = " + n(org))}};
    }
    // Reads the stored row under its column names, including the target and both snapshots. Id and
    // creation time are left out, so a whole revision can be compared with one literal.
    static Json revision(std::int64_t id) {
        return Json::parse(scalar("SELECT row_to_json(r)::text FROM (SELECT scope_kind, target_id, effective_date, summary, "
                                  "before_json, after_json, created_by, created_by_name FROM attendance_native.rule_revisions "
                                  "WHERE id = " + n(id) + ") r"));
    }
    // Ids grow with each insert, so the largest is the newest. The organisation needs at least one
    // revision, as the maximum over none leaves std::stoll nothing to convert.
    static std::int64_t latest_revision(int org) {
        return std::stoll(scalar("SELECT max(id) FROM attendance_native.rule_revisions WHERE org_num = " + n(org)));
    }
    // Counts the revisions of the whole table, so a stray one written for another organisation
    // would be noticed too.
    static std::int64_t revision_count() {
        return std::stoll(scalar("SELECT count(*) FROM attendance_native.rule_revisions"));
    }
    static inline std::unique_ptr<Console> admin_;
    static inline std::int64_t day_ = 0, other_shift_ = 0, group_ = 0;
};

TEST_F(DraftPublishing, PublishingAndRollingBackRestoresTheRulesExactly) {
    const Json original = rules_state(kOrg);
    // The draft mixes good and odd values on purpose: blanks around the date and the mode, an
    // absence line of 900 above its limit, a negative grace, a fraction where whole minutes are
    // expected, and a notify setting that a draft may not change.
    const Json draft{{"target_group_id", group_},
                     {"effective_date", " 2025-2-3 "},
                     {"group_changes", {{"signback_mode", " monthly "}, {"absent_review_mode", "review"}}},
                     {"shift_changes", {{"absent_after_minutes", 900}, {"grace_late_minutes", -5}, {"grace_early_minutes", 12.5}}},
                     {"policy_changes", {{"threshold_minutes", 40}, {"exclude_lunch_break", false}, {"work_hours_mode", "span"},
                                         {"notify_dingtalk", false}}}};

    // The preview comes first, while the rules are untouched, so that it and the real publish
    // start from the same state and their answers can be compared field by field.
    auto preview = publish(*admin_, merged(draft, {{"preview_only", true}}));
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_EQ(rules_state(kOrg), original) << "a preview writes nothing";
    const std::int64_t revisions_before = revision_count();

    auto applied = publish(*admin_, draft);
    ASSERT_EQ(applied.status, 200) << applied.body;
    Json a = applied.json(), p = preview.json();
    EXPECT_EQ(p["preview_only"], true);
    EXPECT_EQ(a["ok"], true);
    // The preview must promise exactly what publishing does; these fields are therefore equal in
    // both answers.
    for (const char* key : {"affected_user_count", "affected_users_preview", "before", "after", "effective_date"})
        EXPECT_EQ(a[key], p[key]) << key;
    // The date is trimmed but not rewritten: it stays "2025-2-3" without leading zeros, here and
    // in the revision and its summary.
    EXPECT_EQ(a["effective_date"], "2025-2-3");
    EXPECT_EQ(a["affected_user_count"], 2);
    EXPECT_EQ(a["affected_users_preview"], (Json::array({{{"user_id", 420010}, {"user_name", "直属"}},
                                                         {{"user_id", 420011}, {"user_name", "部门成员"}}})));
    EXPECT_EQ(a["before"]["group"], (Json{{"id", group_}, {"name", "目标组"}, {"default_shift_id", other_shift_},
                                         {"workdays", {1, 2, 3, 4, 5}}, {"skip_holidays", true}, {"require_signback", false},
                                         {"signback_mode", "daily"}, {"absent_review_mode", "auto"}}));
    EXPECT_EQ(a["before"]["shift"], (Json{{"id", other_shift_}, {"name", "目标班次"}, {"absent_after_minutes", 100},
                                         {"grace_late_minutes", 8}, {"grace_early_minutes", 5}}));
    EXPECT_EQ(a["before"]["away_policy"]["threshold_minutes"], 25);
    EXPECT_EQ(a["before"]["away_policy"].size(), 12u);
    EXPECT_EQ(a["after"]["group"]["signback_mode"], "monthly");
    // The draft does not mention require_signback. It follows from the mode: "monthly" asks for
    // sign-back, so the stored false turns true.
    EXPECT_EQ(a["after"]["group"]["require_signback"], true);
    EXPECT_EQ(a["after"]["group"]["absent_review_mode"], "review");
    // 900 is cut to the upper limit of 720 and the grace of -5 below is raised to 0.
    EXPECT_EQ(a["after"]["shift"]["absent_after_minutes"], 720);
    EXPECT_EQ(a["after"]["shift"]["grace_late_minutes"], 0);
    EXPECT_EQ(a["after"]["shift"]["grace_early_minutes"], 5) << "a fraction leaves the minute as it was";
    EXPECT_EQ(a["after"]["away_policy"]["threshold_minutes"], 40);
    EXPECT_FALSE(a["after"]["away_policy"].contains("notify_dingtalk")) << "the notify settings are no rule fields";

    // The live rows changed at once; the notify settings and the other shift stayed.
    Json published = rules_state(kOrg);
    EXPECT_EQ(published["policy"]["threshold_minutes"], 40);
    EXPECT_EQ(published["policy"]["exclude_lunch_break"], false);
    EXPECT_EQ(published["policy"]["notify_dingtalk"], true);
    EXPECT_EQ(published["policy"]["notify_admin_user_ids"], (Json{1, 2}));
    // DAY, the shift that the group does not use, must be unchanged to the last column.
    EXPECT_EQ(published["shifts"][0], original["shifts"][0]);
    EXPECT_EQ(published["shifts"][1]["absent_after_minutes"], 720);
    EXPECT_EQ(published["groups"][0]["signback_mode"], "monthly");

    const std::int64_t rev = a["revision_id"];
    EXPECT_EQ(revision_count(), revisions_before + 1);
    // The revision carries the same two snapshots as the answer. A rollback later reads
    // before_json, so what is missing there cannot be restored.
    EXPECT_EQ(revision(rev), (Json{{"scope_kind", "bundle"}, {"target_id", group_}, {"effective_date", "2025-2-3"},
                                  {"summary", "草稿发布至「目标组」（生效日 2025-2-3 · 影响 2 人）"},
                                  {"before_json", a["before"]}, {"after_json", a["after"]}, {"created_by", 420001},
                                  {"created_by_name", "发布人"}}));
    // Publishing also leaves one audit entry, tied to the revision by its id.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'ta.rules.publish_draft' AND resource_id = " +
                     n(rev)),
              "1");

    // Rolling the bundle back restores every stored value, and records the state it replaced.
    auto undone = rollback(*admin_, rev);
    ASSERT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(undone.json(), (Json{{"ok", true}, {"rolled_back_id", rev}}));
    EXPECT_EQ(rules_state(kOrg), original);
    // The rollback writes a revision of its own, which is now the newest. It can be rolled back in
    // turn.
    const std::int64_t back = latest_revision(kOrg);
    Json r = revision(back);
    EXPECT_EQ(r["scope_kind"], "bundle");
    EXPECT_EQ(r["target_id"], group_);
    // A rollback has no effective date of its own and leaves it empty instead of copying 2025-2-3
    // from the version it restores.
    EXPECT_EQ(r["effective_date"], "");
    EXPECT_EQ(r["summary"], "回滚完整规则包自版本 #" + n(rev) + "（草稿发布至「目标组」（生效日 2025-2-3 · 影响 2 人））");
    // The roles are swapped: the old before state is now the after state, and the published values
    // are kept as the state that was replaced. That swap is what makes the second rollback below
    // bring the published rules back.
    EXPECT_EQ(r["after_json"], a["before"]);
    EXPECT_EQ(r["before_json"]["group"], a["after"]["group"]);
    EXPECT_EQ(r["before_json"]["shift"], a["after"]["shift"]);
    EXPECT_EQ(r["before_json"]["away_policy"], a["after"]["away_policy"]);

    // And rolling the rollback back gives the published rules again.
    EXPECT_EQ(rollback(*admin_, back).status, 200);
    EXPECT_EQ(rules_state(kOrg), published);
    // Ends with the fixture's rules in place again, which the other tests of this organisation
    // start from.
    EXPECT_EQ(rollback(*admin_, rev).status, 200);
    EXPECT_EQ(rules_state(kOrg), original);
}

TEST_F(DraftPublishing, AnOrganisationWideDraftWritesThePolicyOnlyWhenItCarriesChanges) {
    constexpr int org = 4201;
    Console admin(server_->client(), login({.org_num = org, .id = 420101}, 2));
    // The default mark sits on a disabled shift, so the draft has to pass it over and take the
    // enabled one.
    shift(org, "OFF", "停用", 540, 1080, ", enabled, is_default", ", false, true");
    std::int64_t second = shift(org, "SECOND", "第二", 540, 1080);
    // Adds 14 accounts, 420102 to 420115. Together with the administrator 420101 that makes 15
    // affected people.
    for (int i = 2; i <= 15; ++i) employee({.org_num = org, .id = 420100 + i});

    // A target of 0 means the whole organisation. A null policy_changes counts as no changes, so
    // no policy row may appear, unlike the empty object sent further down.
    auto without = publish(admin, Json{{"target_group_id", 0}, {"effective_date", "2025-07-01"}, {"policy_changes", nullptr}});
    ASSERT_EQ(without.status, 200) << without.body;
    Json w = without.json();
    EXPECT_EQ(w["before"]["group"], nullptr);
    EXPECT_EQ(w["before"]["shift"]["id"], second) << "the first enabled shift stands in for a disabled default";
    EXPECT_EQ(w["affected_user_count"], 15);
    // The list of names stops at twelve, in order of id from 420101 to 420112, while the count
    // above still gives all 15.
    ASSERT_EQ(w["affected_users_preview"].size(), 12u);
    EXPECT_EQ(w["affected_users_preview"][0]["user_id"], 420101);
    EXPECT_EQ(w["affected_users_preview"][11]["user_id"], 420112);
    EXPECT_EQ(w["after"]["away_policy"], w["before"]["away_policy"]);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = " + n(org)), "0");
    Json r = revision(w["revision_id"]);
    EXPECT_EQ(r["target_id"], 0);
    EXPECT_EQ(r["summary"], "草稿发布至「全组织」（生效日 2025-07-01 · 影响 15 人）");

    // Leaves out target_group_id, which also means the whole organisation. The threshold is a text
    // instead of a number, enabled is a proper boolean, and the unknown key must vanish.
    auto typed = publish(admin, Json{{"effective_date", "2025-07-01"}, {"summary", "  手写说明 "},
                                     {"policy_changes", {{"threshold_minutes", "20"}, {"enabled", false}, {"unknown", 1}}}});
    ASSERT_EQ(typed.status, 200) << typed.body;
    Json t = typed.json();
    EXPECT_EQ(t["after"]["away_policy"]["threshold_minutes"], "20") << "the draft shows the value as given";
    EXPECT_FALSE(t["after"]["away_policy"].contains("unknown"));
    // The answer shows "20" but the row gets 15, the loaded value, since a text is not accepted as
    // minutes. The boolean is stored, so one bad field does not stop the others.
    EXPECT_EQ(scalar("SELECT threshold_minutes || '/' || enabled || '/' || notify_dingtalk FROM attendance_native.away_policies "
                     "WHERE org_num = " + n(org)),
              "15/false/false")
        << "a value of the wrong type keeps the loaded one; a new row takes the notify defaults";
    EXPECT_EQ(revision(t["revision_id"])["summary"], "手写说明");

    // An organisation with no shift and no policy. An empty change object is still an object, so a
    // policy row is written, where null wrote none. The blank summary counts as missing, and since
    // the generated one contains the date of the running clock, only its beginning is compared.
    constexpr int bare = 4202;
    Console bare_admin(server_->client(), login({.org_num = bare, .id = 420201}, 2));
    auto empty = publish(bare_admin, Json{{"policy_changes", Json::object()}, {"summary", "   "}});
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.json()["before"]["shift"], nullptr);
    EXPECT_EQ(scalar("SELECT threshold_minutes || '/' || work_hours_mode FROM attendance_native.away_policies WHERE org_num = " +
                     n(bare)),
              "15/span")
        << "an empty change object writes the loaded defaults";
    EXPECT_TRUE(revision(empty.json()["revision_id"])["summary"].get<std::string>().starts_with("草稿发布至「全组织」（生效日 "));
}

TEST_F(DraftPublishing, DraftChangesAreReadByTheirTypes) {
    // One draft change, the place in the answer to look at as a JSON pointer, and the value
    // expected there.
    struct Case {
        Json changes;
        std::string path;
        Json expected;
    };
    // A text that is no known mode falls to the default, so "MONTHLY" gives "daily" and "Review"
    // gives "auto"; " review " is trimmed first. A value of the wrong type changes nothing: mode 3
    // keeps the stored mode and flag, and a text in place of group_changes is ignored. The mode
    // "off" overrules require_signback true. The largest signed 64-bit number is clamped to 720,
    // while the largest unsigned one does not fit and leaves 100. A policy value is shown as
    // given.
    const Case cases[] = {
        {{{"group_changes", {{"signback_mode", "MONTHLY"}}}}, "/after/group/signback_mode", "daily"},
        {{{"group_changes", {{"signback_mode", "abnormal_only"}}}}, "/after/group/signback_mode", "abnormal_only"},
        {{{"group_changes", {{"signback_mode", "off"}, {"require_signback", true}}}}, "/after/group/require_signback", false},
        {{{"group_changes", {{"signback_mode", 3}}}}, "/after/group/signback_mode", "daily"},
        {{{"group_changes", {{"signback_mode", 3}}}}, "/after/group/require_signback", false},
        {{{"group_changes", {{"absent_review_mode", "Review"}}}}, "/after/group/absent_review_mode", "auto"},
        {{{"group_changes", {{"absent_review_mode", " review "}}}}, "/after/group/absent_review_mode", "review"},
        {{{"group_changes", "signback_mode=off"}}, "/after/group/signback_mode", "daily"},
        {{{"shift_changes", {{"grace_early_minutes", -5}}}}, "/after/shift/grace_early_minutes", 0},
        {{{"shift_changes", {{"grace_early_minutes", "30"}}}}, "/after/shift/grace_early_minutes", 5},
        {{{"shift_changes", {{"absent_after_minutes", 9223372036854775807LL}}}}, "/after/shift/absent_after_minutes", 720},
        {{{"shift_changes", {{"absent_after_minutes", 18446744073709551615ULL}}}}, "/after/shift/absent_after_minutes", 100},
        {{{"policy_changes", {{"lunch_start_minute", {1, 2}}}}}, "/after/away_policy/lunch_start_minute", {1, 2}},
    };
    // Previews write nothing, so each case starts from the same stored group, shift and policy,
    // whatever came before it.
    for (const auto& c : cases) {
        auto r = publish(*admin_, merged(Json{{"target_group_id", group_}, {"preview_only", true}}, c.changes));
        ASSERT_EQ(r.status, 200) << c.changes.dump() << r.body;
        EXPECT_EQ(r.json().at(Json::json_pointer(c.path)), c.expected) << c.changes.dump();
    }
    // A group whose default shift is none of the organisation's has no shift in the draft.
    std::int64_t foreign = shift(4203, "F", "别家", 540, 1080);
    std::int64_t borrowing = group(kOrg, "借用组", foreign);
    // The group points to a shift of organisation 4203. It must not be shown, and it is not
    // replaced by the organisation's default either.
    auto r = publish(*admin_, Json{{"target_group_id", borrowing}, {"preview_only", true}});
    EXPECT_EQ(r.json()["before"]["shift"], nullptr);
    std::int64_t shiftless = group(kOrg, "无班次组", std::nullopt);
    // A group with no default shift at all behaves differently from the one above: the draft then
    // falls back to DAY, the default of the organisation.
    EXPECT_EQ(publish(*admin_, Json{{"target_group_id", shiftless}, {"preview_only", true}}).json()["before"]["shift"]["id"], day_);
}

TEST_F(DraftPublishing, RefusalsComeBeforeAnyWrite) {
    // Snapshot and count are compared at the end, so a refusal that had already written something
    // would be caught.
    const Json original = rules_state(kOrg);
    const std::int64_t revisions = revision_count();
    auto expect = [](const tessaro::testing::HttpResult& r, int status, const std::string& message) {
        EXPECT_EQ(r.status, status) << r.body;
        EXPECT_EQ(r.json().value("error", std::string()), message);
    };
    // Four accounts, one per ground: level 1 without a code is refused, level 1 with "33" is
    // admitted, the read-only role is refused even with level 2 and "33", and the last one has
    // full rights but in another organisation.
    Console level1(server_->client(), login({.org_num = kOrg, .id = 420020}, 1));
    Console settings1(server_->client(), login({.org_num = kOrg, .id = 420021}, 1, "33"));
    Console readonly2(server_->client(), login({.org_num = kOrg, .id = 420022}, 2, "33", "", true));
    Console foreign(server_->client(), login({.org_num = 4204, .id = 420401}, 2));
    // The date is also invalid here, yet the answer is 403: the permission is checked before the
    // content of the draft.
    expect(publish(level1, Json{{"effective_date", "2025-02-30"}}), 403, "当前账号没有此权限");
    // A preview stores nothing but is still refused for the read-only role, with its own message.
    expect(publish(readonly2, Json{{"preview_only", true}}), 403, "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");
    // Both the date and the group are wrong, and the date is reported. February has no 30th, so a
    // well-formed date must also exist.
    expect(publish(settings1, Json{{"effective_date", "2025-02-30"}, {"target_group_id", 999999}}), 400,
           "生效日期格式无效，请使用 YYYY-MM-DD");
    expect(publish(settings1, Json{{"effective_date", "2025/03/01"}}), 400, "生效日期格式无效，请使用 YYYY-MM-DD");
    expect(publish(settings1, Json{{"target_group_id", 999999}}), 404, "目标考勤组不存在");
    // A group of another organisation gets the same answer as one that does not exist, so the
    // reply does not tell that the id is in use.
    expect(publish(foreign, Json{{"target_group_id", group_}}), 404, "目标考勤组不存在");
    EXPECT_EQ(publish(settings1, Json{{"target_group_id", group_}, {"preview_only", true}}).status, 200);
    // A field of the wrong type at the top level is refused with 422, null included, whereas wrong
    // types inside the change objects are tolerated.
    EXPECT_EQ(publish(*admin_, Json{{"preview_only", nullptr}}).status, 422);
    EXPECT_EQ(publish(*admin_, Json{{"target_group_id", "1"}}).status, 422);
    EXPECT_EQ(rules_state(kOrg), original);
    EXPECT_EQ(revision_count(), revisions);
}

TEST_F(DraftPublishing, RollbackRestoresGroupAndPolicyRevisionsOnTheirOwnTerms) {
    constexpr int org = 4210;
    Console admin(server_->client(), login({.org_num = org, .id = 421001, .real_name = "回滚人"}, 2));
    std::int64_t s1 = shift(org, "S1", "一", 540, 1080), s2 = shift(org, "S2", "二", 600, 1140);
    // Edits the group through its own route, because that is what records a group revision. The
    // name is added to each body so that the callers give just the settings they are about.
    auto put_group = [&](std::int64_t id, const Json& body) {
        auto r = admin.send("PUT", "/api/ta/groups/" + n(id), merged(Json{{"name", "回滚组"}}, body));
        EXPECT_EQ(r.status, 200) << r.body;
    };
    std::int64_t g = group(org, "回滚组", s1);
    // This edit records a revision whose before state is the group as it was created: workdays 1
    // to 5 and no sign-back.
    put_group(g, {{"default_shift_id", s1}, {"workdays", {1, 2, 3}}, {"signback_mode", "monthly"}});
    std::int64_t rev = latest_revision(org);
    // A second edit moves the group further away, so that rolling back the first revision has to
    // skip this state as well.
    put_group(g, {{"default_shift_id", s2}, {"workdays", {6, 7}}, {"signback_mode", "off"}, {"absent_review_mode", "review"}});

    // Restores what was stored before the first edit, not what that edit wrote: workdays 1 to 5
    // return, neither 1 to 3 nor 6 and 7.
    ASSERT_EQ(rollback(admin, rev).status, 200);
    Json now = rules_state(org)["groups"][0];
    EXPECT_EQ(now["default_shift_id"], s1);
    EXPECT_EQ(now["workdays"], (Json{1, 2, 3, 4, 5}));
    EXPECT_EQ(now["signback_mode"], "daily") << "the stored pair as it was: a mode of a group without sign-back";
    EXPECT_EQ(now["require_signback"], false);
    EXPECT_EQ(now["absent_review_mode"], "auto");
    Json r = revision(latest_revision(org));
    EXPECT_EQ(r["scope_kind"], "group");
    EXPECT_EQ(r["target_id"], g);
    // The new summary names the version and quotes its summary, so the text still speaks of
    // "monthly", the mode which that edit had set and which is now undone.
    EXPECT_EQ(r["summary"], "回滚考勤组设置自版本 #" + n(rev) + "（考勤组「回滚组」回签=monthly · 旷工模式=auto）");
    EXPECT_EQ(r["before_json"]["workdays"], (Json{6, 7})) << "the state it replaced";
    EXPECT_EQ(r["after_json"]["workdays"], (Json{1, 2, 3, 4, 5}));
    EXPECT_EQ(r["created_by_name"], "回滚人");

    // Crafted group snapshots: a null default shift keeps the current one, an empty list empties the
    // workdays, and a mode without the flag decides it.
    auto crafted = [&](const std::string& kind, std::int64_t target, const Json& before) {
        // Writes the revision straight into the table, since the routes would not record snapshots
        // with nulls, wrong types or missing fields. Returns its id for the rollback.
        return id_of("INSERT INTO attendance_native.rule_revisions (org_num, scope_kind, target_id, summary, before_json) VALUES (" +
                     n(org) + ", " + q(kind) + ", " + n(target) + ", '手工', " + q(before.dump()) + ") RETURNING id");
    };
    // Null and an empty list are treated differently: null gives no shift to return to, so s1
    // stays, while the empty list is a value and is written. The mode "daily" comes without
    // require_signback, so the flag is derived from it and becomes true.
    ASSERT_EQ(rollback(admin, crafted("group", g, {{"default_shift_id", nullptr}, {"workdays", Json::array()}, {"signback_mode", "daily"}})).status, 200);
    now = rules_state(org)["groups"][0];
    EXPECT_EQ(now["default_shift_id"], s1);
    EXPECT_EQ(now["workdays"], Json::array());
    EXPECT_EQ(now["require_signback"], true);
    std::int64_t foreign = shift(4211, "F", "别家班次", 540, 1080);
    // The refused shift does not stop the rollback; the workdays of the same snapshot are
    // restored.
    ASSERT_EQ(rollback(admin, crafted("group", g, {{"default_shift_id", foreign}, {"workdays", {2}}})).status, 200);
    EXPECT_EQ(rules_state(org)["groups"][0]["default_shift_id"], s1) << "another organisation's shift is never taken back";
    EXPECT_EQ(rules_state(org)["groups"][0]["workdays"], (Json{2}));
    // The counterpart to the foreign shift: s2 belongs to this organisation and is taken back.
    ASSERT_EQ(rollback(admin, crafted("group", g, {{"default_shift_id", s2}})).status, 200);
    EXPECT_EQ(rules_state(org)["groups"][0]["default_shift_id"], s2);
    // List entries are judged one by one: the text "2" and the fraction 3.5 are dropped, and 1 and
    // 4 remain. The text "no" is not a boolean, so skip_holidays keeps its true.
    ASSERT_EQ(rollback(admin, crafted("group", g, {{"workdays", {1, "2", 3.5, 4}}, {"skip_holidays", "no"}})).status, 200);
    EXPECT_EQ(rules_state(org)["groups"][0]["workdays"], (Json{1, 4}));
    EXPECT_EQ(rules_state(org)["groups"][0]["skip_holidays"], true);

    // With the group gone there is nothing to update, yet the rollback answers 200 and records a
    // revision whose before state is an empty object.
    exec("DELETE FROM attendance_native.attendance_groups WHERE id = " + n(g));
    ASSERT_EQ(rollback(admin, crafted("group", g, {{"workdays", {1}}})).status, 200);
    EXPECT_EQ(revision(latest_revision(org))["before_json"], Json::object());

    // An organisation without a stored policy keeps none; the revision records the defaults it replaced.
    std::int64_t policy_rev = crafted("away_policy", 0, {{"threshold_minutes", 5}});
    // Rolling back a policy updates an existing row but does not create one, so the count stays 0
    // even though the answer is a success.
    ASSERT_EQ(rollback(admin, policy_rev).status, 200);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = " + n(org)), "0");
    r = revision(latest_revision(org));
    EXPECT_EQ(r["scope_kind"], "away_policy");
    EXPECT_EQ(r["before_json"]["threshold_minutes"], 15);
    EXPECT_EQ(r["after_json"], (Json{{"threshold_minutes", 5}}));
    EXPECT_EQ(r["summary"], "回滚自版本 #" + n(policy_rev) + "（手工）");
    // Now a row exists, and it has a notify setting that the rollback must leave alone.
    exec("INSERT INTO attendance_native.away_policies (org_num, notify_dingtalk) VALUES (" + n(org) + ", true)");
    // The number 5 is restored, the text "no" is not a boolean and leaves enabled true, and the
    // mode "x" is a text and is written as it stands in the snapshot.
    ASSERT_EQ(rollback(admin, crafted("away_policy", 0, {{"threshold_minutes", 5}, {"enabled", "no"}, {"work_hours_mode", "x"}})).status, 200);
    EXPECT_EQ(scalar("SELECT threshold_minutes || '/' || enabled || '/' || work_hours_mode || '/' || notify_dingtalk FROM "
                     "attendance_native.away_policies WHERE org_num = " + n(org)),
              "5/true/x/true");
}

TEST_F(DraftPublishing, RollbackRefusesWhatItCannotRestore) {
    constexpr int org = 4220;
    Console admin(server_->client(), login({.org_num = org, .id = 422001}, 2));
    // Takes the snapshot as raw JSON text, so that an empty object or an array can be stored in
    // place of a proper one.
    auto crafted = [&](const std::string& kind, const std::string& before) {
        return id_of("INSERT INTO attendance_native.rule_revisions (org_num, scope_kind, before_json) VALUES (" + n(org) +
                     ", " + q(kind) + ", " + q(before) + ") RETURNING id");
    };
    auto expect = [&](const Console& c, std::int64_t id, int status, const std::string& message) {
        auto r = rollback(c, id);
        EXPECT_EQ(r.status, status) << r.body;
        EXPECT_EQ(r.json().value("error", std::string()), message);
    };
    // The snapshot is not empty, so it passes the first check and reaches the refusal of its kind.
    std::int64_t shift_rev = crafted("shift", "{\"a\": 1}");
    // The snapshot is checked before the kind: an empty "shift" revision is told that it has no
    // snapshot, while shift_rev is told that its kind is not supported. An array is no usable
    // snapshot either.
    expect(admin, crafted("bundle", "{}"), 400, "该版本没有可回滚的变更前快照");
    expect(admin, crafted("shift", "{}"), 400, "该版本没有可回滚的变更前快照");
    expect(admin, crafted("group", "[1]"), 400, "该版本没有可回滚的变更前快照");
    expect(admin, shift_rev, 400, "该类型规则快照暂不支持自动回滚");
    expect(admin, 987654321, 404, "规则快照版本不存在");
    // A revision of another organisation answers just like an unknown id.
    expect(Console(server_->client(), login({.org_num = 4221, .id = 422101}, 2)), shift_rev, 404, "规则快照版本不存在");
    // The permission comes before the look at the revision: the same id gives 403 here and 400 to
    // the account with "33" on the next call.
    expect(Console(server_->client(), login({.org_num = org, .id = 422002}, 1)), shift_rev, 403, "当前账号没有此权限");
    expect(Console(server_->client(), login({.org_num = org, .id = 422003}, 1, "33")), shift_rev, 400,
           "该类型规则快照暂不支持自动回滚");
    expect(Console(server_->client(), login({.org_num = org, .id = 422004}, 2, "33", "", true)), shift_rev, 403,
           "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");
    // An id in the path that is no number is rejected while the address is read, so the body is
    // plain text and not the usual error object.
    auto bad = admin.send("POST", "/api/ta/rules/revisions/x1/rollback", Json::object());
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("Invalid URL")) << bad.body;
}

TEST_F(DraftPublishing, ABundleRollbackIsOneUnit) {
    constexpr int org = 4230;
    Console admin(server_->client(), login({.org_num = org, .id = 423001}, 2));
    std::int64_t s = shift(org, "S", "包班次", 540, 1080);
    std::int64_t g = group(org, "包组", s);
    exec("INSERT INTO attendance_native.away_policies (org_num) VALUES (" + n(org) + ")");
    // Stores a bundle revision with a chosen target, so that the snapshot and the target can
    // disagree about which group is meant.
    auto crafted = [&](std::int64_t target, const Json& before) {
        return id_of("INSERT INTO attendance_native.rule_revisions (org_num, scope_kind, target_id, summary, before_json) VALUES (" +
                     n(org) + ", 'bundle', " + n(target) + ", '包', " + q(before.dump()) + ") RETURNING id");
    };
    const Json policy{{"threshold_minutes", 33}};
    // No group in the snapshot, and a shift without an id: only the policy changes.
    Json before_state = rules_state(org);
    // The three parts of a bundle are restored independently: a null group is skipped, and a shift
    // without an id names no row, so its 30 minutes go nowhere. For the shift there is no fallback
    // to the target.
    std::int64_t a = crafted(g, {{"group", nullptr}, {"shift", {{"absent_after_minutes", 30}}}, {"away_policy", policy}});
    ASSERT_EQ(rollback(admin, a).status, 200);
    Json after_state = rules_state(org);
    EXPECT_EQ(after_state["groups"], before_state["groups"]);
    EXPECT_EQ(after_state["shifts"], before_state["shifts"]);
    EXPECT_EQ(after_state["policy"]["threshold_minutes"], 33);
    Json r = revision(latest_revision(org));
    // Parts that were not restored are recorded as null, so rolling this revision back would leave
    // them alone too. The policy part holds the 15 minutes it replaced.
    EXPECT_EQ(r["before_json"]["group"], nullptr);
    EXPECT_EQ(r["before_json"]["shift"], nullptr);
    EXPECT_EQ(r["before_json"]["away_policy"]["threshold_minutes"], 15);
    EXPECT_EQ(r["effective_date"], "");

    // A group without an id is the revision's target; a target of 0 touches none.
    ASSERT_EQ(rollback(admin, crafted(g, {{"group", {{"signback_mode", "monthly"}}}})).status, 200);
    // The snapshot has no id, so the group was found through the target. As the flag is missing as
    // well, "monthly" decides it.
    EXPECT_EQ(rules_state(org)["groups"][0]["signback_mode"], "monthly");
    EXPECT_EQ(rules_state(org)["groups"][0]["require_signback"], true);
    // With neither an id nor a target there is no group to change. The call still succeeds, and
    // the mode stays "monthly".
    ASSERT_EQ(rollback(admin, crafted(0, {{"group", {{"signback_mode", "off"}}}})).status, 200);
    EXPECT_EQ(rules_state(org)["groups"][0]["signback_mode"], "monthly");

    // A failing shift update leaves the group and the policy as they were, and no revision.
    exec("ALTER TABLE attendance_native.shifts ADD CONSTRAINT rollback_test_block CHECK (absent_after_minutes <> 777) NOT VALID");
    // NOT VALID skips the check of rows already stored but applies it to new writes, so a shift
    // update to 777 will fail in the database. The state and the count are taken after that
    // preparation.
    before_state = rules_state(org);
    const std::int64_t revisions = revision_count();
    // The group and policy parts are valid by themselves, so a rollback that committed part by
    // part would leave a trace. The value 777 reaches the database as it is; a draft would have
    // cut it to 720 and met no error.
    auto failed = rollback(admin, crafted(g, {{"group", {{"id", g}, {"signback_mode", "off"}}},
                                              {"shift", {{"id", s}, {"absent_after_minutes", 777}}},
                                              {"away_policy", {{"threshold_minutes", 1}}}}));
    // The constraint goes before the expectations are checked, so that it does not outlive this
    // step and block shifts of other tests.
    exec("ALTER TABLE attendance_native.shifts DROP CONSTRAINT rollback_test_block");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["error"], "数据操作失败");
    EXPECT_EQ(rules_state(org), before_state);
    // The argument revision_count() runs after crafted() inserted its row, which accounts for the
    // one extra; the failed rollback adds none.
    EXPECT_EQ(revision_count(), revisions + 1) << "only the crafted revision itself";
}

// Builds its own server instead of using the fixture, because the routes must be given a clock
// that the test can set.
TEST(DraftPublishingAtAFixedMoment, TheDefaultEffectiveDateIsTheClocksLocalDate) {
    auto& db = tessaro::testing::shared_database();
    constexpr int org = 4240;
    std::int32_t role = tessaro::testing::insert_role(db, {.org_num = org, .title = "发布", .scope = 2});
    testing::insert_employees(db, {{.org_num = org, .id = 424001, .role_id = role}});
    // One minute before local midnight, on the last day of February, as 2026 is no leap year.
    FixedClock clock(testing::at("2026-02-28", "23:59"));
    Routes routes(tessaro::testing::shared_pool());
    // The routes keep using this clock after registration, as the later set() shows. It is
    // declared before the server and is therefore destroyed after it.
    register_routes(routes, clock);
    tessaro::testing::InProcessServer server(http::Application(routes.take(), {}));
    Console c(server.client(), tessaro::testing::insert_session(db, 424001));
    // A date of blanks counts as missing and takes the clock's date. The preview keeps the test
    // from writing rules.
    auto r = c.send("POST", "/api/ta/rules/publish-draft", Json{{"effective_date", "  "}, {"preview_only", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["effective_date"], "2026-02-28");
    // Local midnight of 1 March is still the afternoon of 28 February in UTC, since local time is
    // eight hours ahead. A date taken from UTC would fail here, and so would one read just once at
    // registration.
    clock.set(*date_minute_to_timestamp("2026-03-01", 0));
    EXPECT_EQ(c.send("POST", "/api/ta/rules/publish-draft", Json{{"preview_only", true}}).json()["effective_date"], "2026-03-01");
}

}  // namespace
}  // namespace tessaro::ta
