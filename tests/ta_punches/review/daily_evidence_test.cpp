// The day evidence view through the real server: whose day a caller may see, the work date and its
// refusals, the live form (the punches classified and completed, snapshot links normalised), the frozen
// form of a locked month, a manually overridden record, the requests and the review history. And the
// completion of stored events on its own.
#include <gtest/gtest.h>

#include "ta_punches/attendance_server.hpp"
#include "ta_punches/review/evidence_view.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;
using testing::q;

// The cases share this organisation's rows and nothing is cleaned up between them, so a case that
// locks a month or stores a record uses its own employee and stays off the other cases' dates.
constexpr int kOrg = 980;
constexpr int kOtherOrg = 981;
constexpr const char* kDay = "2024-03-05";

class DailyEvidenceRoute : public testing::AttendanceRoutes {
protected:
    // Runs once, before the cases. Rows go straight into the database, and later cases add more
    // while the server is already running, so the view has to read them at request time.
    static void SetUpTestSuite() {
        department(kOrg, 981, "质检部");
        department(kOrg, 982, "仓储部");
        admin_ = login({.org_num = kOrg, .id = 98001, .real_name = "管理员"}, 2);
        // The list of managed departments holds 982, while employee 98004 sits in 981. That gap is
        // what earns the manager a 403 in the access table.
        manager_ = login({.org_num = kOrg, .id = 98002, .department_id = 982}, 1, "", "982");
        plain_ = login({.org_num = kOrg, .id = 98003, .department_id = 981}, 0);
        // The spaces around the name are deliberate: the view is expected to return it trimmed.
        // The number Q7 comes back as employee_no.
        employee({.org_num = kOrg, .id = 98004, .real_name = " 钱七 ", .department_id = 981, .user_num = "Q7"});
        employee({.org_num = kOtherOrg, .id = 98101});
        const std::string legacy = "http://10.0.0.5/apikey.php/media/file/12/abc";
        // This punch fills the optional columns that the other two leave out, so one request shows
        // both stored values and their defaults. The link is padded with spaces and names a host,
        // yet must still be recognised by its path and replaced.
        in_ = stored_punch(kOrg, 98004, kDay, at(kDay, "08:55"), "in", ", snapshot_url, verify_mode, receipt_no, location_text, confidence",
                           ", " + q(" " + legacy + " ") + ", 'face', 'R-1', '一号门', 0.5");
        // A path from the site root, which the view hands out as stored.
        out_ = stored_punch(kOrg, 98004, kDay, at(kDay, "18:05"), "out", ", snapshot_url", ", '/media/x.jpg'");
        // An absolute link without the legacy path. It must come back empty, unlike the first
        // punch's link, which also names a host.
        stored_punch(kOrg, 98004, kDay, at(kDay, "18:06"), "out", ", snapshot_url", ", 'https://cam.example/1.jpg'");
        // The leave starts on 03-04 and its work_date is 03-04 too, so a lookup by work_date alone
        // would miss it on 03-05. It has to be found by its span, 03-04 to 03-06.
        exec("INSERT INTO attendance_native.requests (org_num, user_id, request_type, start_at, end_at, work_date, "
             "duration_hours, reason, status) VALUES (" + n(kOrg) + ", 98004, 'leave', to_timestamp(" +
             n(at("2024-03-04", "09:00")) + "), to_timestamp(" + n(at("2024-03-06", "18:00")) + "), '2024-03-04', 2.25, "
             "'病假', 'approved')");
        start_server();
    }

    // A wrong status is recorded but does not stop the case, and the body is returned for refusals
    // as well, so callers can check the error text. An empty body gives a null Json.
    static Json evidence(const std::string& token, const std::string& query, int status = 200) {
        auto r = get(token, "/api/ta/daily/evidence" + query);
        EXPECT_EQ(r.status, status) << query << " " << r.body;
        return r.body.empty() ? Json() : r.json();
    }
    // Both extra arguments are pasted into the SQL as they are: each must begin with a comma, list
    // its items in the same order as the other, and bring its own quotes around text.
    static std::int64_t record(int user, const std::string& date, const std::string& columns = "",
                               const std::string& values = "") {
        return id_of("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date" + columns +
                     ") VALUES (" + n(kOrg) + ", " + n(user) + ", '" + date + "'" + values + ") RETURNING id");
    }

    // Static because GoogleTest builds a new fixture object for each case, while these values are
    // set once by SetUpTestSuite.
    static inline std::string admin_, manager_, plain_;
    static inline std::int64_t in_ = 0, out_ = 0;
};

TEST_F(DailyEvidenceRoute, WhoseDayACallerMaySee) {
    struct Case {
        const char* who;
        const std::string* token;
        std::string query;
        int status;
        const char* error;
    };
    // The user 0 row also carries a bad date and still expects the employee error, which pins the
    // order: the target is checked before the date. The two 403 rows differ in wording, because
    // one caller may see nobody else and the other is held back by department.
    const Case cases[] = {
        {"own day without a user", &plain_, "", 200, ""},
        {"user 0", &admin_, "?user_id=0&work_date=bad", 400, "无效的目标员工 ID"},
        {"another organisation's employee", &admin_, "?user_id=98101", 404, "目标员工不属于当前组织或已删除"},
        {"somebody else's day", &plain_, "?user_id=98004", 403, "无权操作其他员工的考勤数据"},
        {"outside the managed departments", &manager_, "?user_id=98004", 403, "目标员工不在您所辖部门范围内"},
        {"the administrator", &admin_, "?user_id=98004", 200, ""},
    };
    for (const Case& c : cases) {
        Json body = evidence(*c.token, c.query, c.status);
        // An empty text marks a row that expects success, where there is no error to compare.
        if (*c.error) {
            EXPECT_EQ(body["error"], c.error) << c.who;
        }
    }
    // These two stand outside the table because their messages are not pinned. Without a session
    // the answer is 401; a user_id that is no number is a 400, as is the number 0 above.
    EXPECT_EQ(get("", "/api/ta/daily/evidence").status, 401);
    EXPECT_EQ(get(admin_, "/api/ta/daily/evidence?user_id=x").status, 400);
}

TEST_F(DailyEvidenceRoute, TheWorkDate) {
    const std::string today = local_date_text(unix_now());
    EXPECT_EQ(evidence(plain_, "")["work_date"], today);
    // The value decodes to two spaces and counts as no date at all, so the answer is today and not
    // a format error.
    EXPECT_EQ(evidence(plain_, "?work_date=%20%20")["work_date"], today);
    EXPECT_EQ(evidence(admin_, "?user_id=98004&work_date=2024-03-05%20")["work_date"], "2024-03-05");
    Json unpadded = evidence(admin_, "?user_id=98004&work_date=2024-3-5");
    EXPECT_EQ(unpadded["work_date"], "2024-3-5") << "used as given";
    EXPECT_EQ(unpadded["events"], Json::array()) << "so it matches no punch stored under 2024-03-05";
    // The first has the right shape but names no real day, since February 2024 ends on the 29th;
    // the second is a real day with the wrong separators. Both get the same message.
    for (const char* bad : {"2024-02-30", "2024/03/05"})
        EXPECT_EQ(evidence(admin_, std::string("?user_id=98004&work_date=") + bad, 400)["error"],
                  "日期格式无效，请使用 YYYY-MM-DD")
            << bad;
}

// The caller has neither punches nor a daily record, so the values below are the defaults: a null
// id, version 0 and a pending sign-back.
TEST_F(DailyEvidenceRoute, ADayWithoutRecordIsLive) {
    Json e = evidence(plain_, "?work_date=2024-03-05");
    EXPECT_EQ(e["daily_id"], nullptr);
    EXPECT_EQ(e["events"], Json::array());
    EXPECT_EQ(e["is_period_locked"], false);
    EXPECT_EQ(e["frozen_snapshot"], false);
    EXPECT_EQ(e["summary"]["signback_status"], "pending");
    EXPECT_EQ(e["summary"]["result_version"], 0);
    EXPECT_EQ(e["summary"]["manual_override"], false);
    EXPECT_EQ(e["summary"]["status"], "absent");
    // The account was created without a real name, and user_name is expected to equal username.
    // The whole object is compared, so an added or dropped key fails here.
    EXPECT_EQ(e["employee"], Json::parse(R"({"user_id":98003,"username":"u98003","user_name":"u98003",
                                             "employee_no":"","department_name":"质检部"})"));
    EXPECT_EQ(e["rule_source"], "fallback");
}

TEST_F(DailyEvidenceRoute, TheLiveFormClassifiesAndCompletesThePunches) {
    auto r = get(admin_, std::string("/api/ta/daily/evidence?user_id=98004&work_date=") + kDay);
    ASSERT_EQ(r.status, 200) << r.body;
    Json e = r.json();
    EXPECT_EQ(e["employee"]["user_name"], "钱七");
    EXPECT_EQ(e["employee"]["employee_no"], "Q7");
    // The count has to hold before the list is indexed, so a mismatch ends the case here.
    ASSERT_EQ(e["events"].size(), 3u);
    const Json& first = e["events"][0];
    EXPECT_EQ(first["id"], in_);
    EXPECT_EQ(first["snapshot_url"], "/api/ta/punches/" + n(in_) + "/snapshot");
    EXPECT_EQ(first["verify_mode"], "face");
    EXPECT_EQ(first["receipt_no"], "R-1");
    EXPECT_EQ(first["location_text"], "一号门");
    // No sign-back was stored with this punch; pending is the default.
    EXPECT_EQ(first["user_signback_status"], "pending");
    EXPECT_EQ(first["confidence"], 0.5);
    EXPECT_EQ(first["local_time"], "08:55:00");
    // Pins the number of fields in a live event, so adding or removing one means changing this
    // line too.
    EXPECT_EQ(first.size(), 14u);
    EXPECT_EQ(e["events"][1]["snapshot_url"], "/media/x.jpg");
    EXPECT_EQ(e["events"][2]["snapshot_url"], "") << "a link to another host is not shown";
    // A punch stored without a confidence reports null, which keeps it apart from a measured 0.
    EXPECT_EQ(e["events"][1]["confidence"], nullptr);
    EXPECT_EQ(e["summary"]["first_in"], "08:55:00");
    EXPECT_EQ(e["summary"]["raw_event_count"], 3);
    EXPECT_TRUE(e["shift_snapshot"].is_object());
    EXPECT_TRUE(e["policy_snapshot"].is_object());
    EXPECT_TRUE(e["formula_steps"].is_array());

    ASSERT_EQ(e["requests"].size(), 1u) << "a request whose days enclose the date";
    // Stored as 2.25 and shown with one decimal. The half goes up, giving 2.3, where rounding to
    // the even digit would give 2.2.
    EXPECT_EQ(e["requests"][0]["duration_hours"], 2.3);
    EXPECT_EQ(e["requests"][0]["start_local"], "03-04 09:00");

    // The summary keeps its own key order.
    const std::string summary = r.body.substr(r.body.find("\"summary\":{"));
    // The raw text is searched because a lookup by key cannot show the order. The search starts
    // from the front for each key, so a misplaced one is found at an earlier position and fails
    // the comparison. The quotes and colon keep names apart: the search for status cannot match
    // inside engine_status, nor away_abnormal inside away_abnormal_count.
    std::size_t last = 0;
    for (const char* key : {"status", "engine_status", "presence_state", "settlement_state", "is_mid_shift",
                            "first_in", "last_out", "work_minutes", "late_minutes", "late_seconds",
                            "early_leave_minutes", "overtime_minutes", "away_count", "away_minutes",
                            "away_net_seconds", "away_abnormal_count", "away_abnormal", "ongoing_away_minutes",
                            "latest_exit_capture_time", "raw_event_count", "effective_event_count",
                            "folded_event_count", "bounce_ignored_count", "anomaly_flags", "manual_override",
                            "reviewed_by_name", "reviewed_at", "review_note", "signback_status", "signback_seal",
                            "signback_note", "result_version", "signed_version"}) {
        std::size_t at_key = summary.find("\"" + std::string(key) + "\":");
        // Must stop the case: npos is the largest size_t, so npos + 1 would wrap to 0 and spoil
        // the comparison for the keys after it.
        ASSERT_NE(at_key, std::string::npos) << key;
        EXPECT_GT(at_key + 1, last) << key;
        last = at_key + 1;
    }
}

TEST_F(DailyEvidenceRoute, ALockedMonthFreezesADayWithARecord) {
    employee({.org_num = kOrg, .id = 98005, .department_id = 981});
    // One punch on the day that later gets a record. It feeds the live evaluation, but the frozen
    // form must not list it.
    stored_punch(kOrg, 98005, "2024-02-06", at("2024-02-06", "09:20"), "in");
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month) VALUES (" + n(kOrg) + ", '2024-02')");

    // Without a record the day stays live, its settlement locked.
    Json e = evidence(admin_, "?user_id=98005&work_date=2024-02-05");
    EXPECT_EQ(e["is_period_locked"], true);
    EXPECT_EQ(e["frozen_snapshot"], false);
    EXPECT_EQ(e["summary"]["settlement_state"], "locked");

    // The evidence is an empty object, so the frozen summary has to fall back on the record's
    // columns.
    record(98005, "2024-02-06", ", status, late_minutes, away_minutes, work_minutes, presence_state, rule_source, evidence_json",
           ", 'late', 20, 7, 400, 'off_duty', 'schedule', '{}'");
    e = evidence(admin_, "?user_id=98005&work_date=2024-02-06");
    EXPECT_EQ(e["frozen_snapshot"], true);
    const Json& s = e["summary"];
    EXPECT_EQ(s["status"], "late");
    EXPECT_EQ(s["settlement_state"], "locked");
    // Derived from the minute columns when the evidence has no seconds: 20 late minutes give 1200,
    // and 7 away minutes give 420 below.
    EXPECT_EQ(s["late_seconds"], 1200);
    EXPECT_EQ(s["away_net_seconds"], 420);
    EXPECT_EQ(s["work_minutes"], 400);
    EXPECT_EQ(s["presence_state"], "off_duty");
    // Zero although a punch is stored for this day: the frozen counts come from the evidence and
    // are not counted again from the punches.
    EXPECT_EQ(s["effective_event_count"], 0);
    EXPECT_EQ(s["raw_event_count"], 0);
    EXPECT_EQ(s["is_mid_shift"], false);
    EXPECT_EQ(e["events"], Json::array());
    EXPECT_EQ(e["rule_source"], "schedule");
    EXPECT_FALSE(s["engine_status"].get<std::string>().empty()) << "the live status";
    EXPECT_TRUE(e["shift_snapshot"].is_object()) << "from the live evaluation";

    // Stored evidence speaks for itself.
    exec("UPDATE attendance_native.daily_records SET evidence_json = '{\"engine_status\":\"normal\",\"late_seconds\":75,"
         "\"away_summary\":{\"away_net_seconds\":66},\"raw_event_count\":4,\"folded_event_count\":4294967297,"
         "\"anomaly_flags\":[\"late\",1],\"events\":[{\"id\":" + n(in_) + ",\"snapshot_url\":\"x\"},{\"id\":\"7\",\"snapshot_url\":\"x\"}],"
         "\"formula_steps\":[\"stored\"],\"review_history\":[{\"note\":\"旧复核\"}]}' "
         "WHERE org_num = " + n(kOrg) + " AND user_id = 98005");
    e = evidence(admin_, "?user_id=98005&work_date=2024-02-06");
    EXPECT_EQ(e["summary"]["engine_status"], "normal");
    // The stored seconds win over the columns, which would still give 20 * 60 = 1200. In the same
    // way 66 replaces the derived 420 below.
    EXPECT_EQ(e["summary"]["late_seconds"], 75);
    EXPECT_EQ(e["summary"]["away_net_seconds"], 66);
    EXPECT_EQ(e["summary"]["raw_event_count"], 4);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
    EXPECT_EQ(e["summary"]["folded_event_count"], 1) << "the low 32 bits";
    // The stored list also held the number 1; entries that are not text are dropped.
    EXPECT_EQ(e["summary"]["anomaly_flags"], Json::parse(R"(["late"])"));
    EXPECT_EQ(e["formula_steps"], Json::parse(R"(["stored"])"));
    // The event has an integer id, so its link is processed, and x is neither a path from the site
    // root nor a legacy link.
    EXPECT_EQ(e["events"][0]["snapshot_url"], "") << "normalised";
    EXPECT_EQ(e["events"][1], Json::parse(R"({"id":"7","snapshot_url":"x"})")) << "no integer id: unchanged";
    EXPECT_EQ(e["review_history"], Json::parse(R"([{"note":"旧复核"}])")) << "no history rows: the stored list";
}

TEST_F(DailyEvidenceRoute, AManuallyOverriddenRecordShowsItsStatus) {
    employee({.org_num = kOrg, .id = 98006, .department_id = 981});
    stored_punch(kOrg, 98006, "2024-03-07", at("2024-03-07", "09:40"), "in");
    // The stored status says late and the manual one normal, so the answer shows which of the two
    // is used. March is not locked, so this record is read in the live form.
    const std::int64_t id = record(98006, "2024-03-07",
                                   ", status, manual_override, manual_status, settlement_state, reviewed_by, "
                                   "reviewed_at, review_note, signback_status, result_version",
                                   ", 'late', true, 'normal', 'settled', 98001, to_timestamp(" +
                                       n(at("2024-03-08", "10:15")) + "), '已核实', 'confirmed', 3");
    // The history row is stamped nine seconds after the record's reviewed_at, which has no
    // seconds. The two checks below show their formats: to the minute in the summary, to the
    // second in the history.
    exec("INSERT INTO attendance_native.daily_review_history (org_num, daily_id, user_id, work_date, action, "
         "from_status, to_status, actor_id, actor_name, created_at) VALUES (" + n(kOrg) + ", " + n(id) +
         ", 98006, '2024-03-07', 'mark_normal', 'late', 'normal', 98001, '管理员', to_timestamp(" +
         n(at("2024-03-08", "10:15:09")) + "))");
    Json e = evidence(admin_, "?user_id=98006&work_date=2024-03-07");
    EXPECT_EQ(e["daily_id"], id);
    EXPECT_EQ(e["summary"]["status"], "normal");
    EXPECT_EQ(e["summary"]["settlement_state"], "settled");
    EXPECT_NE(e["summary"]["engine_status"], "normal") << "the live evaluation";
    // The record holds just the reviewer's id, 98001. The account and the history row both carry
    // this name, so the check does not tell which of them supplied it.
    EXPECT_EQ(e["summary"]["reviewed_by_name"], "管理员");
    EXPECT_EQ(e["summary"]["reviewed_at"], "2024-03-08 10:15");
    EXPECT_EQ(e["summary"]["review_note"], "已核实");
    EXPECT_EQ(e["summary"]["signback_status"], "confirmed");
    EXPECT_EQ(e["summary"]["result_version"], 3);
    ASSERT_EQ(e["review_history"].size(), 1u);
    EXPECT_EQ(e["review_history"][0]["at"], "2024-03-08 10:15:09");
    EXPECT_EQ(e["review_history"][0]["action"], "mark_normal");
    EXPECT_EQ(e["review_history"][0].size(), 10u);
}

// Calls the function directly, with no server or database. The four inputs are an event with
// details, one without, one whose id is no integer, and a value that is no object.
TEST(PunchReviewRows, CompletesStoredEventsByTheirIds) {
    PunchDetails details{{5, PunchDetail{"face", "R5", "confirmed", "东门"}}};
    std::vector<Json> rows = punch_review_row_json(
        {Json::parse(R"({"id":5,"verify_mode":"old","snapshot_url":" /apikey.php/media/file/9/x "})"),
         Json::parse(R"({"id":6,"snapshot_url":"/keep.jpg","receipt_no":"stays"})"),
         Json::parse(R"({"id":1.5,"snapshot_url":"http://x"})"), Json::parse("3")},
        details);
    // The details win over the stored verify_mode and add the keys that were absent. The padded
    // legacy link has no host this time and is still turned into the punch's snapshot path.
    EXPECT_EQ(rows[0], Json::parse(R"({"id":5,"verify_mode":"face","receipt_no":"R5","user_signback_status":"confirmed",
                                       "location_text":"东门","snapshot_url":"/api/ta/punches/5/snapshot"})"));
    // Nothing is known about id 6, so its own receipt_no stays and no empty detail keys are added.
    EXPECT_EQ(rows[1], Json::parse(R"({"id":6,"snapshot_url":"/keep.jpg","receipt_no":"stays"})"));
    // 1.5 cannot name a punch, so even a link to another host is left alone.
    EXPECT_EQ(rows[2], Json::parse(R"({"id":1.5,"snapshot_url":"http://x"})"));
    EXPECT_EQ(rows[3], Json::parse("3"));
}

}  // namespace
}  // namespace tessaro::ta
