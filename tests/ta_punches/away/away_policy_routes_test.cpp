// The console's away policy through the real server: reading the defaults and the notice candidates,
// saving with its normalisation, who may read and who may save, and the recompute of the recent days
// that a save runs.
#include <gtest/gtest.h>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

// Most tests here share this organisation and its stored policy, so a save in one test is the
// starting state of the next.
constexpr int kOrg = 960;
// No test saves a policy for this organisation; the defaults test needs it without a row.
constexpr int kEmptyOrg = 961;

// Accounts and sessions are made once for the suite and kept as static tokens, one for each kind
// of caller. A test picks a token, sends requests through the inherited helpers, then checks the
// answer or reads the table directly.
class AwayPolicyRoutes : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 96, "行政部");
        // The spaces around the name are deliberate: the candidate list is expected to show it
        // trimmed.
        admin_ = login({.org_num = kOrg, .id = 96001, .real_name = " 管理员 ", .department_id = 96}, 2);
        // With an empty real name the candidate list falls back to the username, u96002.
        employee({.org_num = kOrg, .id = 96002, .real_name = "", .department_id = 96, .user_num = "E2"});
        // This account and the deleted one below exist only to be left out of the candidates;
        // disable = 0 marks an account that is not enabled.
        employee({.org_num = kOrg, .id = 96003, .disable = 0});
        employee({.org_num = kOrg, .id = 96004, .is_delete = 1});
        exec("UPDATE vorn_common.think_admin SET dingding_id = ' dd-2 ' WHERE id = 96002");
        manager_ = login({.org_num = kOrg, .id = 96005}, 1);
        statements_ = login({.org_num = kOrg, .id = 96006}, 0, "35");
        signin_reports_ = login({.org_num = kOrg, .id = 96007}, 0, "37");
        readonly_settings_ = login({.org_num = kOrg, .id = 96008}, 2, "33", "", true);
        plain_ = login({.org_num = kOrg, .id = 96009}, 0);
        empty_admin_ = login({.org_num = kEmptyOrg, .id = 96101}, 2);
        start_server();
    }

    static tessaro::testing::HttpResult put(const std::string& token, const Json& body) {
        return send(token, "PUT", "/api/ta/away/policy", body);
    }
    // concat_ws writes booleans as t or f and an empty array as {}, but skips NULLs, so a NULL
    // column would shorten the text rather than leave an empty place.
    static std::string stored(const std::string& columns, int org = kOrg) {
        return scalar("SELECT concat_ws('/', " + columns + ") FROM attendance_native.away_policies WHERE org_num = " +
                      n(org));
    }

    static inline std::string admin_, manager_, statements_, signin_reports_, readonly_settings_, plain_,
        empty_admin_;
};

TEST_F(AwayPolicyRoutes, WithoutARowTheDefaultsAreShownAndNothingIsStored) {
    auto r = get(empty_admin_, "/api/ta/away/policy");
    ASSERT_EQ(r.status, 200) << r.body;
    Json p = r.json();
    EXPECT_EQ(p["enabled"], true);
    EXPECT_EQ(p["threshold_minutes"], 15);
    EXPECT_EQ(p["min_record_minutes"], 0);
    EXPECT_EQ(p["bounce_ignore_seconds"], 30);
    EXPECT_EQ(p["daily_threshold_minutes"], 0);
    // Lunch times are minutes after midnight: 720 is 12:00, and 810 is 13 * 60 + 30, shown as
    // 13:30 in the label.
    EXPECT_EQ(p["lunch_start_minute"], 720);
    EXPECT_EQ(p["lunch_end_minute"], 810);
    EXPECT_EQ(p["lunch_start_label"], "12:00");
    EXPECT_EQ(p["lunch_end_label"], "13:30");
    EXPECT_EQ(p["work_hours_mode"], "span");
    EXPECT_EQ(p["notify_dingtalk"], false);
    EXPECT_EQ(p["notify_admin_user_ids"], Json::array());
    // Seventeen keys are the fourteen stored settings, the two lunch labels and admin_candidates;
    // a new field in the answer must be counted here.
    EXPECT_EQ(p.size(), 17u);
    // Reading must not create the row as a side effect.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.away_policies WHERE org_num = " + n(kEmptyOrg)), "0");
}

TEST_F(AwayPolicyRoutes, TheCandidatesAreTheEnabledAccounts) {
    auto r = get(admin_, "/api/ta/away/policy");
    ASSERT_EQ(r.status, 200) << r.body;
    const Json candidates = r.json()["admin_candidates"];
    Json ids = Json::array();
    for (const auto& c : candidates) ids.push_back(c["id"]);
    EXPECT_EQ(ids, Json::parse("[96001,96002,96005,96006,96007,96008,96009]"));
    EXPECT_EQ(r.json()["admin_candidates"][0],
              Json::parse(R"({"id":96001,"username":"u96001","name":"管理员","employee_no":"",
                              "department_name":"行政部","has_dingtalk":false})"));
    EXPECT_EQ(r.json()["admin_candidates"][1],
              Json::parse(R"({"id":96002,"username":"u96002","name":"u96002","employee_no":"E2",
                              "department_name":"行政部","has_dingtalk":true})"));
}

// Has to run before the other tests that save for kOrg: the single audit row and the exact list of
// revisions below both assume that no save came earlier.
TEST_F(AwayPolicyRoutes, ASaveStoresTheNormalisedValues) {
    auto r = put(admin_, Json{{"threshold_minutes", 1000},
                              {"bounce_ignore_seconds", -5},
                              {"lunch_end_minute", 2000},
                              {"work_hours_mode", " presence_sum "},
                              {"notify_admin_user_ids", {0, -3, 7, 7, 9}},
                              {"notify_dingtalk", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json::parse(R"({"ok":true})"));
    // Out-of-range numbers are clamped, not refused: 1000 becomes 480, -5 becomes 0 and 2000
    // becomes 1439, the last minute of a day. The mode is trimmed. Ids of zero or below are
    // dropped, while the repeated 7 is kept.
    EXPECT_EQ(stored("threshold_minutes, bounce_ignore_seconds, lunch_end_minute, work_hours_mode, "
                     "notify_admin_user_ids, notify_dingtalk"),
              "480/0/1439/presence_sum/{7,7,9}/t");
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.away.policy' AND resource_id = '" + n(kOrg) + "'"),
              "1");

    // An empty body puts every field back to its default.
    r = put(admin_, Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // A save replaces the whole policy instead of merging: the 480 and the ids stored a moment ago
    // are gone though the body named neither.
    EXPECT_EQ(stored("enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds, daily_threshold_minutes, "
                     "exclude_lunch_break, lunch_start_minute, lunch_end_minute, only_during_shift, "
                     "exempt_approved_field, deduct_from_work_minutes, work_hours_mode, notify_dingtalk, "
                     "notify_admin_user_ids"),
              "t/15/0/30/0/t/720/810/t/t/f/span/f/{}");
    auto back = get(admin_, "/api/ta/away/policy");
    EXPECT_EQ(back.json()["work_hours_mode"], "span");

    // Each save is a rule revision of the twelve rule fields, from the state before to the one saved.
    auto revisions = scalar(
        "SELECT string_agg(summary || '|' || (before_json->>'threshold_minutes') || '>' || "
        "(after_json->>'threshold_minutes') || '|' || (SELECT count(*) FROM jsonb_object_keys(after_json)), ';' "
        "ORDER BY id) FROM attendance_native.rule_revisions WHERE scope_kind = 'away_policy' AND org_num = " + n(kOrg));
    // The first revision starts from 15 although no row existed, so the defaults stand in for the
    // missing state. The second starts from the 480 that was actually stored, not the 1000 that
    // was sent. The twelve fields are the stored ones without the two notify settings.
    EXPECT_EQ(revisions,
              "单次离岗阈值 480 分 · 累计阈值 0 分 · 折返忽略 0 秒 · 扣工时: 否|15>480|12;"
              "单次离岗阈值 15 分 · 累计阈值 0 分 · 折返忽略 30 秒 · 扣工时: 否|480>15|12");
}

TEST_F(AwayPolicyRoutes, WhoMayReadAndWhoMaySave) {
    struct Case {
        const char* who;
        const std::string* token;
        int read;
        int save;
    };
    // Reading is open to more callers than saving: a manager's level or rule 35 is enough to read,
    // rule 37 allows both, and a read-only role cannot save even at level 2.
    const Case cases[] = {
        {"administrator", &admin_, 200, 200},
        {"department manager without rules", &manager_, 200, 403},
        {"reports rule 35 only", &statements_, 200, 403},
        {"sign-in reports rule 37", &signin_reports_, 200, 200},
        {"read-only with rule 33", &readonly_settings_, 200, 403},
        {"nobody in particular", &plain_, 403, 403},
    };
    for (const Case& c : cases) {
        auto read = get(*c.token, "/api/ta/away/policy");
        EXPECT_EQ(read.status, c.read) << c.who << " " << read.body;
        auto save = put(*c.token, Json{{"threshold_minutes", 20}});
        EXPECT_EQ(save.status, c.save) << c.who << " " << save.body;
        // The read-only account is refused as well, but the wording of its refusal is left
        // unchecked here.
        if (c.save == 403 && c.token != &readonly_settings_) {
            EXPECT_EQ(save.json()["error"], "当前账号没有此权限") << c.who;
        }
    }
}

// plain_ may not save at all, so a 422 instead of a 403 shows that the body is checked before the
// rights.
TEST_F(AwayPolicyRoutes, ABodyThatDoesNotFitIsRefusedBeforeTheAccessRule) {
    // One misfit of each sort: null for a boolean, a number sent as text, and a text among the
    // ids.
    for (const Json& body : {Json{{"enabled", nullptr}}, Json{{"threshold_minutes", "20"}},
                             Json{{"notify_admin_user_ids", {1, "2"}}}}) {
        auto r = put(plain_, body);
        EXPECT_EQ(r.status, 422) << body.dump() << " " << r.body;
    }
    // Sent without a content type, unlike send_json, so even a well-formed "{}" is turned away
    // with 415.
    auto r = server_->client().request("PUT", "/api/ta/away/policy",
                                       {{"Cookie", "ruvodev_session=" + plain_}, {"x-meeting-action", "1"}}, "{}");
    EXPECT_EQ(r.status, 415);
    // An empty session token is answered 401, apart from the 403 that a known account without
    // rights gets.
    EXPECT_EQ(get("", "/api/ta/away/policy").status, 401);
}

// Uses an organisation of its own, so the daily records counted at the end can come only from this
// save.
TEST_F(AwayPolicyRoutes, ASaveRecomputesTheDaysWithPunchesOfTheLastMonth) {
    constexpr int org = 962;
    const std::string token = login({.org_num = org, .id = 96201}, 2);
    employee({.org_num = org, .id = 96202});
    // Read once, so that the three days are counted from the same moment.
    const std::int64_t now = unix_now();
    const std::string recent = day_text(local_day_of(now) - 3);
    const std::string edge = day_text(local_day_of(now) - 31);
    const std::string old = day_text(local_day_of(now) - 32);
    // stored_punch writes the punch row alone and computes nothing, so a daily record found later
    // is the work of the save.
    for (const std::string& day : {recent, edge, old}) stored_punch(org, 96202, day, at(day, "09:00"), "in");

    auto r = send(token, "PUT", "/api/ta/away/policy", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // The day 31 days back is still recomputed and the one 32 days back is not. Days in between
    // without punches get no record, or they would show up in this list.
    EXPECT_EQ(scalar("SELECT string_agg(work_date, ',' ORDER BY work_date) FROM attendance_native.daily_records "
                     "WHERE org_num = " + n(org)),
              edge + "," + recent);
}

}  // namespace
}  // namespace tessaro::ta
