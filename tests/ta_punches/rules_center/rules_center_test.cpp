// The rules centre overview and the revision list through the real server: the default shift it
// chooses, the diagnostics of shifts, devices and the away policy, the sentences of its cards, the
// latest locks, and who may read the revisions.
#include <gtest/gtest.h>

#include "support/console.hpp"
#include "ta_punches/attendance_server.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using testing::n;
using testing::q;

// Fixture for the overview and revision tests. The suite starts one server, and rows a test
// inserts are not removed here, so each test works on organisation numbers of its own; a new test
// needs a number that no other uses, or its shifts and devices would change the diagnostics
// expected elsewhere. The helpers fetch the overview as an administrator and pick out the warning
// codes or the lines of one card.
class RulesCenter : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() { start_server(); }

    // The overview of an organisation as its administrator (an account of id org * 100 + 1) sees it.
    static Json center(int org) {
        // The session is kept per organisation, so a second call for the same one, such as 4001 in
        // the revisions test, reuses the first login instead of creating account 400101 again.
        if (!admins_.contains(org)) admins_[org] = login({.org_num = org, .id = org * 100 + 1}, 2);
        auto r = get(admins_[org], "/api/ta/rules/center");
        // An ASSERT cannot be used in a function that returns a value, so a wrong status is
        // recorded with the body and the answer is still parsed.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // Keeps the order of the answer, so comparing with a vector checks the sequence of the
    // warnings as well as their presence.
    static std::vector<std::string> codes(const Json& answer) {
        std::vector<std::string> out;
        for (const auto& w : answer["warnings"]) out.push_back(w["code"]);
        return out;
    }
    // Card 0 is the working time, card 1 the away policy, card 2 sign-back and locks. The answer
    // is const, and operator[] on a const Json does not check that the key or index exists, so the
    // card must be there.
    static Json lines(const Json& answer, std::size_t card) { return answer["plain_cards"][card]["lines"]; }
    // Both texts are appended behind org_num and its value, so each must begin with a comma.
    // Columns that are not named take the defaults of the table.
    static void policy(int org, const std::string& columns, const std::string& values) {
        exec("INSERT INTO attendance_native.away_policies (org_num" + columns + ") VALUES (" + n(org) + values + ")");
    }
    static inline std::map<int, std::string> admins_;
};

// Organisation 4001 has no shift, group, lock or policy row, only the account that center() logs
// in, so each value below is a built-in fallback.
TEST_F(RulesCenter, AnEmptyOrganisationFallsBackToTheBuiltInDayAndThePolicyDefaults) {
    Json a = center(4001);
    std::vector<std::string> keys;
    for (const auto& [k, v] : a.items()) keys.push_back(k);
    // Json objects iterate in key order, which is why the list is alphabetical. Comparing the
    // whole list also fails on an added key.
    EXPECT_EQ(keys, (std::vector<std::string>{"away_policy", "groups", "period_locks", "plain_cards", "shifts", "templates",
                                              "warnings"}));
    EXPECT_EQ(a["shifts"], Json::array());
    EXPECT_EQ(a["groups"], Json::array());
    EXPECT_EQ(a["period_locks"], Json::array());
    // The single warning shows two limits: the policy defaults are enabled, yet no device
    // diagnostic appears while the organisation has no device at all, and the sign-out one does
    // not appear without a shift.
    EXPECT_EQ(a["warnings"], (Json::array({{{"code", "no_default_shift"},
                                            {"level", "danger"},
                                            {"title", "未启用默认班次"},
                                            {"detail", "未排班员工将回退到系统内置白班（09:00–18:00），建议至少启用一个默认班次。"}}})));
    // The lunch minutes count from midnight: 720 is 12:00 and 810 is 13:30, the window that the
    // third line of the policy card spells out below.
    EXPECT_EQ(a["away_policy"], (Json{{"enabled", true}, {"threshold_minutes", 15}, {"min_record_minutes", 0},
                                      {"bounce_ignore_seconds", 30}, {"daily_threshold_minutes", 0},
                                      {"exclude_lunch_break", true}, {"lunch_start_minute", 720}, {"lunch_end_minute", 810},
                                      {"only_during_shift", true}, {"exempt_approved_field", true},
                                      {"deduct_from_work_minutes", false}, {"work_hours_mode", "span"},
                                      {"notify_dingtalk", false}}));
    EXPECT_EQ(a["plain_cards"][0],
              (Json{{"key", "work_time"},
                    {"title", "工作时间与考勤判定"},
                    {"lines", {"使用系统兜底白班（09:00–18:00，迟到宽限 10 分，旷工线 120 分）"}}}));
    EXPECT_EQ(a["plain_cards"][1],
              (Json{{"key", "away_policy"},
                    {"title", "班内离岗与去噪规则"},
                    {"lines",
                     {"单次离岗异常阈值：15 分钟 · 未启用单日累计阈值",
                      "相机去噪：连续同向抓拍自动折叠保留首次起点 · ≤ 30 秒短时折返忽略不计离岗（保留原始证据）",
                      "自动排除：午休 12:00-13:30 不计离岗 · 已审批请假/外出/出差自动豁免"}}}));
    EXPECT_EQ(a["plain_cards"][2],
              (Json{{"key", "signback_lock"},
                    {"title", "回签确认与月度封账"},
                    {"lines",
                     {"回签策略：按日结全量回签确认（结果变更自动失效重签）", "已封账月份：0 个（封账后自动重算不会覆盖历史月结）",
                      "规则修改自动留痕快照，支持一键回滚与零落库草稿试算"}}}));
    ASSERT_EQ(a["templates"].size(), 3u);
    EXPECT_EQ(a["templates"][0]["key"], "fixed_day");
    EXPECT_EQ(a["templates"][0]["shift"]["break_minutes"], 90);
    EXPECT_EQ(a["templates"][1]["name"], "工厂/安保跨夜轮班模板");
    // Start and end are minutes of the day: 1320 is 22:00 and 360 is 06:00 on the next day, so the
    // shift spans 1440 - 1320 + 360 = 480 minutes, of which 60 are break. Without crosses_midnight
    // the end would lie before the start.
    EXPECT_EQ(a["templates"][1]["shift"],
              (Json{{"start_minute", 1320}, {"end_minute", 360}, {"crosses_midnight", true}, {"break_minutes", 60},
                    {"grace_late_minutes", 5}, {"grace_early_minutes", 5}, {"absent_after_minutes", 60},
                    {"flexible_minutes", 0}, {"require_sign_out", true}}));
    EXPECT_EQ(a["templates"][1]["policy"]["work_hours_mode"], "presence_sum");
    EXPECT_EQ(a["templates"][2]["group"], (Json{{"signback_mode", "off"}, {"absent_review_mode", "review"}}));
    EXPECT_EQ(a["templates"][2]["policy"].size(), 11u);
}

TEST_F(RulesCenter, TheDefaultShiftIsTheFirstEnabledOneAndItsCardReadsItsValues) {
    // The insertion order matters. OFF comes first and carries the default mark but is disabled,
    // NIGHT is the first enabled shift, and LATER shows that a later enabled shift does not
    // replace it.
    shift(4002, "OFF", "停用默认", 540, 1080, ", is_default, enabled", ", true, false");
    shift(4002, "NIGHT", "夜班", 1320, 390, ", crosses_midnight, break_minutes, grace_late_minutes, absent_after_minutes",
          ", true, 30, 7, 90");
    shift(4002, "LATER", "后来的班", 600, 1140);
    // The two groups differ so that the sign-back sentence shows which one it follows: with 'off'
    // stored first and 'abnormal_only' second, the card reads as off.
    group(4002, "一组", std::nullopt, "{}", "{}", ", signback_mode, absent_review_mode", ", 'off', 'review'");
    group(4002, "二组", std::nullopt, "{}", "{}", ", signback_mode", ", 'abnormal_only'");
    Json a = center(4002);
    EXPECT_EQ(codes(a), std::vector<std::string>{});
    EXPECT_EQ(a["shifts"][0]["code"], "OFF") << "the stored default leads the list, though disabled";
    EXPECT_EQ(lines(a, 0), (Json{"默认班次：夜班（22:00–+1 06:30，午休 30 分钟）",
                                 "迟到宽限 7 分钟 · 早退宽限 5 分钟 · 迟到 ≥ 90 分钟记疑似旷工待人工复核",
                                 "工时口径：首末打卡跨度减休息（离岗独立展示，不自动扣工时）"}));
    EXPECT_EQ(lines(a, 2)[0], "回签策略：关闭回签（适合自动人脸考勤无人工确认场景）");
    EXPECT_EQ(a["groups"][0]["signback_mode"], "off") << "the overview shows the stored mode";
    EXPECT_EQ(a["groups"][0]["require_signback"], false);
    EXPECT_EQ(a["groups"][0].size(), 17u);

    // Only disabled shifts: no default shift.
    shift(4003, "X", "停用", 540, 1080, ", is_default, enabled", ", true, false");
    group(4003, "月组", std::nullopt, "{}", "{}", ", signback_mode", ", 'monthly'");
    Json b = center(4003);
    EXPECT_EQ(codes(b), std::vector<std::string>{"no_default_shift"});
    // Without an enabled shift the working time card shrinks to the one fallback sentence, just as
    // in an organisation with no shift.
    EXPECT_EQ(lines(b, 0).size(), 1u);
    // A group stored as 'monthly' yields the same sentence as an organisation without groups.
    EXPECT_EQ(lines(b, 2)[0], "回签策略：按日结全量回签确认（结果变更自动失效重签）");
}

TEST_F(RulesCenter, TheDeviceDiagnosticsCountEnabledEntriesAndExits) {
    // The warnings are listed in the order the server sends them. The detail text is compared only
    // where the away warning appears, so it stays empty for the cases without one.
    struct Case {
        int org;
        std::vector<std::pair<std::string, bool>> devices;  // direction, enabled
        std::vector<std::string> warnings;
        std::string away_detail;
    };
    // A 'both' device counts as entry and as exit, so 4012 is quiet with a single device. Disabled
    // devices are not counted, but their presence still turns the diagnostics on: 4013 reports 0
    // and 0, while 4010 with no device reports nothing. An exit alone, as in 4014, satisfies the
    // sign-out check and leaves only the away warning.
    const Case cases[] = {
        {4010, {}, {}, ""},
        {4011, {{"in", true}}, {"require_sign_out_without_exit_device", "away_missing_bidirectional_devices"},
         "当前启用入口设备 1 台、出口设备 0 台；缺少返岗入口会导致离岗无法自动闭环。"},
        {4012, {{"both", true}}, {}, ""},
        {4013, {{"both", false}, {"out", false}}, {"require_sign_out_without_exit_device", "away_missing_bidirectional_devices"},
         "当前启用入口设备 0 台、出口设备 0 台；缺少返岗入口会导致离岗无法自动闭环。"},
        {4014, {{"out", true}, {"in", false}}, {"away_missing_bidirectional_devices"},
         "当前启用入口设备 0 台、出口设备 1 台；缺少返岗入口会导致离岗无法自动闭环。"},
    };
    for (const auto& c : cases) {
        shift(c.org, "DAY", "标准白班", 540, 1080, ", is_default", ", true");
        // The counter keeps device codes distinct within an organisation, for example D4013-0 and
        // D4013-1.
        int i = 0;
        for (const auto& [direction, enabled] : c.devices)
            device(c.org, "D" + n(c.org) + "-" + n(i++), ", direction, enabled", ", " + q(direction) + ", " + (enabled ? "true" : "false"));
        Json a = center(c.org);
        EXPECT_EQ(codes(a), c.warnings) << c.org;
        for (const auto& w : a["warnings"])
            if (w["code"] == "away_missing_bidirectional_devices") {
                EXPECT_EQ(w["detail"], c.away_detail) << c.org;
                EXPECT_EQ(w["level"], "warning");
            }
    }
    // The sign-out diagnostic needs a shift that requires signing out; the away one an enabled policy.
    shift(4015, "DAY", "标准白班", 540, 1080, ", is_default, require_sign_out", ", true, false");
    // One entry device alone raised both warnings for 4011. Here require_sign_out is false, which
    // removes the first, and the disabled policy removes the second.
    device(4015, "D4015", ", direction", ", 'in'");
    policy(4015, ", enabled", ", false");
    EXPECT_EQ(codes(center(4015)), std::vector<std::string>{});
    // 4016 has neither a shift nor a policy row. The policy defaults are enabled, so the away
    // warning still comes, after the one about the missing default shift, while the sign-out
    // warning has no shift to rest on.
    device(4016, "D4016", ", direction", ", 'in'");
    EXPECT_EQ(codes(center(4016)), (std::vector<std::string>{"no_default_shift", "away_missing_bidirectional_devices"}));
}

TEST_F(RulesCenter, ThePolicyCardAndTheLunchDiagnosticReadThePolicy) {
    // An empty string among the expected texts means that the line is not compared. away_lines
    // must still hold three entries, since the loop below indexes 0 to 2.
    struct Case {
        int org;
        std::string columns, values;
        bool invalid_lunch;
        std::vector<std::string> away_lines;
        std::string work_hours_line;
    };
    // The lunch window is invalid when its start is not before its end, equal minutes included
    // (4020), but only while lunch is excluded at all (4022). The check uses the stored numbers
    // and the sentence wraps them into a day: 1500 and 2000 become 60 and 560, so 01:00-09:20, and
    // -60 becomes 1380, so 23:00. A daily threshold of -5 reads as not set. Work hour modes match
    // exactly, so 'SPAN' falls to the span sentence.
    const Case cases[] = {
        {4020, ", lunch_start_minute, lunch_end_minute", ", 720, 720", true,
         {"单次离岗异常阈值：15 分钟 · 未启用单日累计阈值", "", "自动排除：午休 12:00-12:00 不计离岗 · 已审批请假/外出/出差自动豁免"},
         ""},
        {4021, ", lunch_start_minute, lunch_end_minute, daily_threshold_minutes", ", 810, 720, 60", true,
         {"单次离岗异常阈值：15 分钟 · 单日累计异常阈值：60 分钟", "", ""}, ""},
        {4022, ", exclude_lunch_break, lunch_start_minute, lunch_end_minute, exempt_approved_field, daily_threshold_minutes",
         ", false, 810, 720, false, -5", false,
         {"单次离岗异常阈值：15 分钟 · 未启用单日累计阈值", "", "自动排除：不排除午休 · 审批单不豁免离岗"}, ""},
        {4023, ", lunch_start_minute, lunch_end_minute, bounce_ignore_seconds, threshold_minutes", ", 1500, 2000, 45, 20", false,
         {"单次离岗异常阈值：20 分钟 · 未启用单日累计阈值",
          "相机去噪：连续同向抓拍自动折叠保留首次起点 · ≤ 45 秒短时折返忽略不计离岗（保留原始证据）",
          "自动排除：午休 01:00-09:20 不计离岗 · 已审批请假/外出/出差自动豁免"},
         ""},
        {4024, ", lunch_start_minute, lunch_end_minute, work_hours_mode, deduct_from_work_minutes", ", -60, 30, 'presence_sum', true",
         false, {"", "", "自动排除：午休 23:00-00:30 不计离岗 · 已审批请假/外出/出差自动豁免"},
         "工时口径：在岗分段累计（仅统计在公司内时段）（自动扣除班内未豁免离岗时长）"},
        {4025, ", work_hours_mode", ", 'shift_minus_absence'", false, {"", "", ""}, "工时口径：应勤工时减缺席（离岗独立展示，不自动扣工时）"},
        {4026, ", work_hours_mode", ", 'SPAN'", false, {"", "", ""}, "工时口径：首末打卡跨度减休息（离岗独立展示，不自动扣工时）"},
    };
    for (const auto& c : cases) {
        // An enabled default shift and no devices keep the other diagnostics quiet, so the lunch
        // code is the whole list when it is raised.
        shift(c.org, "DAY", "标准白班", 540, 1080, ", is_default", ", true");
        policy(c.org, c.columns, c.values);
        Json a = center(c.org);
        EXPECT_EQ(codes(a) == std::vector<std::string>{"invalid_lunch_window"}, c.invalid_lunch) << c.org;
        for (std::size_t i = 0; i < 3; ++i)
            if (!c.away_lines[i].empty()) {
                EXPECT_EQ(lines(a, 1)[i], c.away_lines[i]) << c.org;
            }
        if (!c.work_hours_line.empty()) {
            EXPECT_EQ(lines(a, 0)[2], c.work_hours_line) << c.org;
        }
    }
}

TEST_F(RulesCenter, TheLatestTwentyFourLocksAreShownAndCounted) {
    // Stores 30 consecutive months from 2023-01: m = 12 is 2023-12, m = 13 is 2024-01 and m = 30
    // is 2025-06, as 29 % 12 + 1 = 6. They share one locked_at, so only the month can put them in
    // order.
    for (int m = 1; m <= 30; ++m)
        exec("INSERT INTO attendance_native.period_locks (org_num, year_month, note, locked_at) VALUES (4030, '" +
             std::string(m <= 12 ? "2023-" : m <= 24 ? "2024-" : "2025-") + (((m - 1) % 12 + 1) < 10 ? "0" : "") +
             n((m - 1) % 12 + 1) + "', '备注', '2025-07-01 01:30:00+00')");
    Json a = center(4030);
    ASSERT_EQ(a["period_locks"].size(), 24u);
    // The newest month leads. The lock time 01:30 UTC is shown as local time, eight hours later,
    // without seconds.
    EXPECT_EQ(a["period_locks"][0], (Json{{"year_month", "2025-06"}, {"note", "备注"}, {"locked_at", "2025-07-01 09:30"}}));
    // The 24 latest of 30 are m = 7 to 30, so the last one shown is 2023-07.
    EXPECT_EQ(a["period_locks"][23]["year_month"], "2023-07");
    // The card counts the locks that are shown, hence 24 although 30 are stored.
    EXPECT_EQ(lines(a, 2)[1], "已封账月份：24 个（封账后自动重算不会覆盖历史月结）");

    // The account has level 0 and no rule codes; its read-only role alone opens the overview.
    std::string auditor = login({.org_num = 4030, .id = 403099}, 0, "", "", true);
    auto r = get(auditor, "/api/ta/rules/center");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), a) << "a read-only role sees what the administrator sees";
    EXPECT_EQ(get("no-such-token", "/api/ta/rules/center").status, 401);
}

TEST_F(RulesCenter, RevisionsListTheFiftyLatestWithTheirAuthorsName) {
    constexpr int org = 4040;
    // The real name is two spaces, so that the listing has to treat a blank name as missing.
    std::string admin = login({.org_num = org, .id = 404001, .username = "boss", .real_name = "  "}, 2);
    auth::ResolvedIdentity boss;
    boss.user_id = 404001;
    auth::ResolvedIdentity ghost;
    ghost.user_id = 404077;
    auth::ResolvedIdentity foreigner;
    foreigner.user_id = 4001 * 100 + 1;  // an account of another organisation
    // Makes sure that account 400101 exists even when this test runs alone. Its name must then be
    // withheld because it belongs to another organisation, not because it cannot be found.
    center(4001);
    // The oldest of 51 revisions, which the limit of fifty must push out of the list.
    ASSERT_TRUE(insert_rule_revision(pool(), org, "group", 5, "旧的", Json{{"a", 1}}, Json{{"a", 2}}, boss));
    // The last two get special authors: i = 48 an id without an account, i = 49 the account of
    // organisation 4001. Newest first, they become items 1 and 0, and item 2 is the first by the
    // administrator.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(insert_rule_revision(pool(), org, "away_policy", 0, "第" + n(i), Json::object(), Json{{"i", i}},
                                         i == 48 ? ghost : i == 49 ? foreigner : boss));
    // An unsupported kind is refused with false. Had it been stored, it would be items[0] below
    // instead of revision 49.
    EXPECT_FALSE(insert_rule_revision(pool(), org, "holiday", 0, "不收", Json::object(), Json::object(), boss));

    auto r = get(admin, "/api/ta/rules/revisions");
    ASSERT_EQ(r.status, 200);
    Json items = r.json()["items"];
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(items[0]["summary"], "第49");
    EXPECT_EQ(items[0]["actor_name"], "UID-400101");
    EXPECT_EQ(items[1]["actor_name"], "UID-404077");
    EXPECT_EQ(items[2]["actor_name"], "boss") << "a blank real name gives the login name";
    EXPECT_EQ(items[49]["summary"], "第0");
    EXPECT_EQ(items[0]["after"], (Json{{"i", 49}}));
    EXPECT_EQ(items[0]["entity_type"], "away_policy");
    EXPECT_EQ(items[0]["effective_date"], "");
    EXPECT_EQ(items[0].size(), 10u);
    // Nineteen characters are a date and a time down to the second, as in 2025-07-01 09:30:00.
    EXPECT_TRUE(items[0]["created_at"].get<std::string>().size() == 19) << items[0]["created_at"];
    EXPECT_EQ(get(login({.org_num = 4041, .id = 404101}, 2), "/api/ta/rules/revisions").json(), (Json{{"items", Json::array()}}));

    struct Case {
        int id, level;
        const char* rules;
        int status;
    };
    // Level 1 may read without any code, and level 0 may with "37". Level 3 is admitted with "33"
    // but not with "34", so the level number alone does not open the list.
    for (const Case& c : {Case{404010, 1, "", 200}, Case{404011, 0, "37", 200}, Case{404012, 3, "33", 200},
                          Case{404013, 0, "", 403}, Case{404014, 3, "34", 403}}) {
        auto answer = get(login({.org_num = org, .id = c.id}, c.level, c.rules), "/api/ta/rules/revisions");
        EXPECT_EQ(answer.status, c.status) << c.id;
        if (c.status == 403) {
            EXPECT_EQ(answer.json()["error"], "当前账号没有此权限");
        }
    }
}

}  // namespace
}  // namespace tessaro::ta
