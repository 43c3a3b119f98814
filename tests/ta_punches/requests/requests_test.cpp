// Attendance requests and punch sign-backs through the real server: filing and its refusals, approval
// at filing, the review with its self-review rule, the effect of an approval on the stored days (and a
// failing effect that leaves the request pending for another try), the list's scope, and the single
// and batch sign-back of punches.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ta_punches/attendance_server.hpp"

namespace tessaro::ta {
namespace {

using testing::n;

constexpr int kOrg = 2301;

// The accounts and the server are set up once, and filed requests stay stored. The tests therefore
// work on dates of their own, look at single ids, or use a separate organisation where a whole
// list matters.
class RequestRoutes : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(kOrg, 2301, "研发");
        department(kOrg, 2302, "销售");
        admin_ = login({.org_num = kOrg, .id = 230101, .real_name = "周管理"}, 2);
        // Belongs to department 2301 and also manages it, but does not hold rule 33.
        manager_ = login({.org_num = kOrg, .id = 230102, .department_id = 2301}, 1, "", "2301");
        plain_ = login({.org_num = kOrg, .id = 230103, .department_id = 2301}, 0);
        // Holds rule 33 without being a manager or administrator, and sits in the other
        // department.
        settings_rule_ = login({.org_num = kOrg, .id = 230104, .department_id = 2302}, 0, "33");
        employee({.org_num = kOrg, .id = 230110, .real_name = "研发员工", .department_id = 2301});
        employee({.org_num = kOrg, .id = 230111, .department_id = 2302});
        // An employee of another organisation, used as a target that must look unknown from here.
        employee({.org_num = 2399, .id = 239901});
        start_server();
    }

    static tessaro::testing::HttpResult file(const std::string& token, const Json& body) {
        return post(token, "/api/ta/requests", body);
    }
    static tessaro::testing::HttpResult review(const std::string& token, std::int64_t id, const Json& body) {
        return post(token, "/api/ta/requests/" + n(id) + "/review", body);
    }
    // Takes an SQL expression, so several columns can be read at once through concat_ws. That
    // function skips nulls, which is why the callers ask for "IS NULL" where a column may be
    // empty.
    static std::string request(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.requests WHERE id = " + n(id));
    }
    // Counts the stored results with both ends included. The count comes back as text, hence
    // comparisons with "3" and not 3.
    static std::string days_of(int user, const std::string& from, const std::string& to) {
        return scalar("SELECT count(*) FROM attendance_native.daily_records WHERE org_num = " + n(kOrg) +
                      " AND user_id = " + n(user) + " AND work_date BETWEEN '" + from + "' AND '" + to + "'");
    }

    static inline std::string admin_, manager_, plain_, settings_rule_;
};

TEST_F(RequestRoutes, ALeaveWithItsDefaultsIsStoredPendingForTheCaller) {
    // Neither times, hours nor a target are given: the caller becomes the target and the rest is
    // filled in.
    auto r = file(plain_, Json{{"request_type", "leave"}, {"work_date", " 2024-3-5 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, so a further key in the answer would fail here.
    EXPECT_EQ(r.body, R"({"id":)" + n(r.json()["id"].get<std::int64_t>()) + R"(,"ok":true,"status":"pending"})");
    const std::int64_t id = r.json()["id"];
    // The date is stored in its one canonical form, whatever form the filer gave.
    EXPECT_EQ(request(id, "concat_ws('/', user_id, work_date, extract(epoch FROM start_at)::int8, "
                          "extract(epoch FROM end_at)::int8, duration_hours, external_source, status, "
                          "reviewer_id IS NULL)"),
              "230103/2024-03-05/1709600400/1709632800/8/local/pending/t");
    // Each filing leaves exactly one audit row that points to the request.
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.request.create' AND resource_id = " + n(id)),
              "1");
}

TEST_F(RequestRoutes, FilingRefusals) {
    struct Case {
        const char* what;
        Json body;
        int status;
        const char* error;
    };
    // An administrator files all of these, so a refusal comes from the body and not from missing
    // rights. The type must match exactly, without trimming or change of case, although blanks
    // around a date are accepted. 1 January to 2 March 2024 is 61 days apart.
    const Case cases[] = {
        {"type in capitals", {{"request_type", "Leave"}, {"work_date", "2024-03-05"}}, 400, "无效的假勤申请类型"},
        {"type with a space", {{"request_type", " leave"}, {"work_date", "2024-03-05"}}, 400, "无效的假勤申请类型"},
        {"bad first day", {{"request_type", "leave"}, {"work_date", "2024/03/05"}}, 400, "开始日期格式无效"},
        {"month 13", {{"request_type", "makeup"}, {"work_date", "2024-03-05"}, {"end_date", "2024-13-01"}}, 400,
         "结束日期格式无效"},
        {"end before start",
         {{"request_type", "leave"}, {"work_date", "2024-03-05"}, {"start_hm", "18:00"}, {"end_hm", "09:00"}}, 400,
         "结束时间不能早于开始时间"},
        {"61 days", {{"request_type", "trip"}, {"work_date", "2024-01-01"}, {"end_date", "2024-03-02"}}, 400,
         "单次假勤申请跨度不能超过 60 天"},
        {"hour 25", {{"request_type", "leave"}, {"work_date", "2024-03-05"}, {"start_hm", "25:75"}}, 400,
         "开始时间格式无效，请使用 HH:MM"},
        {"letters for the hour", {{"request_type", "leave"}, {"work_date", "2024-03-05"}, {"end_hm", "x:30"}}, 400,
         "结束时间格式无效，请使用 HH:MM"},
        {"another organisation's employee", {{"request_type", "leave"}, {"work_date", "2024-03-05"}, {"user_id", 239901}},
         404, "目标员工不属于当前组织或已删除"},
    };
    for (const Case& c : cases) {
        auto r = file(admin_, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.json().value("error", ""), c.error) << c.what;
    }
    // One day less than the refused trip: 60 days apart is still allowed.
    EXPECT_EQ(file(admin_, Json{{"request_type", "trip"}, {"work_date", "2024-01-01"}, {"end_date", "2024-03-01"}})
                  .status,
              200);
    // An explicit null for the reason does not fit the body's shape and gives 422, while a
    // readable body with a bad value gives 400.
    EXPECT_EQ(file(admin_, Json{{"request_type", "leave"}, {"work_date", "2024-03-05"}, {"reason", nullptr}}).status,
              422);
}

TEST_F(RequestRoutes, WhoMayFileForWhom) {
    struct Case {
        const char* what;
        std::string token;
        int target;
        int status;
        const char* error;
    };
    // The first two cases target the same person. Without rule 33 the caller may not file for
    // others at all; with it that check is passed, but the scope of the data still stops the
    // filing.
    const Case cases[] = {
        {"a plain employee for a colleague", plain_, 230110, 403, "无权代其他员工发起假勤申请"},
        {"rule 33 outside its own scope", settings_rule_, 230110, 403, "无权操作其他员工的考勤数据"},
        {"a manager outside the departments", manager_, 230111, 403, "目标员工不在您所辖部门范围内"},
        {"a manager inside them", manager_, 230110, 200, ""},
    };
    for (const Case& c : cases) {
        auto r = file(c.token, Json{{"request_type", "leave"}, {"work_date", "2024-03-06"}, {"user_id", c.target}});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // Only the refusals carry an error text to compare.
        if (c.status != 200) {
            EXPECT_EQ(r.json().value("error", ""), c.error) << c.what;
        }
    }
}

TEST_F(RequestRoutes, AnAdministratorsApprovalAtFilingRecomputesTheCoveredDays) {
    // Filing for somebody else with auto_approve decides the request at once and computes the days
    // in the same call.
    auto r = file(admin_, Json{{"request_type", "leave"}, {"work_date", "2024-04-01"}, {"end_date", "2024-04-03"},
                               {"user_id", 230110}, {"auto_approve", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status"], "approved");
    // The filer is recorded as the reviewer, with the moment of the review.
    EXPECT_EQ(request(r.json()["id"], "concat_ws('/', status, reviewer_id, reviewed_at IS NOT NULL)"),
              "approved/230101/t");
    EXPECT_EQ(days_of(230110, "2024-04-01", "2024-04-03"), "3");
    // The day after the leave stays without a result, so the recomputation keeps to the range of
    // the request.
    EXPECT_EQ(days_of(230110, "2024-04-04", "2024-04-04"), "0");

    // For oneself, and for a manager without rule 33, the wish is not honoured.
    auto own = file(admin_, Json{{"request_type", "leave"}, {"work_date", "2024-04-01"}, {"auto_approve", true}});
    EXPECT_EQ(own.json()["status"], "pending");
    auto managers = file(manager_, Json{{"request_type", "leave"}, {"work_date", "2024-04-08"}, {"user_id", 230110},
                                        {"auto_approve", true}});
    EXPECT_EQ(managers.json()["status"], "pending");
}

TEST_F(RequestRoutes, ASecondFilingOfAnOutsideReferenceAnswersTheFirst) {
    // The reference carries blanks on purpose; the count below finds it as 'PROC-1', so it is
    // stored trimmed.
    const Json body{{"request_type", "leave"}, {"work_date", "2024-05-06"}, {"external_source", "dingtalk"},
                    {"external_ref_id", " PROC-1 "}};
    auto first = file(plain_, body);
    ASSERT_EQ(first.status, 200) << first.body;
    auto again = file(plain_, body);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["error"], "该外部审批单已存在");
    // The refusal names the request already stored, so a caller that sends twice can go on with
    // the first one.
    EXPECT_EQ(again.json()["id"], first.json()["id"]);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.requests WHERE external_ref_id = 'PROC-1'"), "1");
    // Without a reference nothing is constrained.
    EXPECT_EQ(file(plain_, Json{{"request_type", "leave"}, {"work_date", "2024-05-06"}}).status, 200);
    EXPECT_EQ(file(plain_, Json{{"request_type", "leave"}, {"work_date", "2024-05-06"}}).status, 200);
}

TEST_F(RequestRoutes, AReviewDecidesOncePerRequest) {
    auto filed = file(plain_, Json{{"request_type", "overtime"}, {"work_date", "2024-05-07"}});
    const std::int64_t id = filed.json()["id"];
    // A plain employee may not review, and the attempt must leave the request open for the
    // administrator's decision below.
    EXPECT_EQ(review(plain_, id, Json{{"approve", true}}).status, 403);
    // The note is stored without its outer blanks, as the row read back shows.
    auto rejected = review(admin_, id, Json{{"approve", false}, {"note", " 不合规 "}});
    ASSERT_EQ(rejected.status, 200) << rejected.body;
    EXPECT_EQ(rejected.body, R"({"ok":true,"self_approved_sole_reviewer":false,"status":"rejected"})");
    EXPECT_EQ(request(id, "concat_ws('/', status, review_note, reviewer_id)"), "rejected/不合规/230101");
    // A decided request cannot be turned round: the approval is refused although the first
    // decision was a rejection.
    auto again = review(admin_, id, Json{{"approve", true}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["error"], "该审批单已处理");
    EXPECT_EQ(review(admin_, 99999999, Json{{"approve", true}}).json()["error"], "审批单不存在");
    // The missing "approve" is noticed before the state of the request, so this gives 422 and not
    // the 409 of a decided one.
    EXPECT_EQ(review(admin_, id, Json{{"note", "x"}}).status, 422);
}

TEST_F(RequestRoutes, OfReviewsSentTogetherOneDecides) {
    auto filed = file(plain_, Json{{"request_type", "leave"}, {"work_date", "2024-05-13"}, {"end_date", "2024-05-14"}});
    const std::int64_t id = filed.json()["id"];
    constexpr int kReviewers = 6;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed.
    std::vector<int> statuses(kReviewers);
    // Each thread counts itself in and spins until all six have arrived, so that the reviews reach
    // the server as close together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> reviewers;
    for (int i = 0; i < kReviewers; ++i)
        reviewers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kReviewers) std::this_thread::yield();
            // Even threads approve and odd ones reject, so either decision may win.
            statuses[i] = review(admin_, id, Json{{"approve", i % 2 == 0}}).status;
        });
    // All threads must have ended before their statuses are read.
    for (auto& t : reviewers) t.join();
    int decided = 0, refused = 0;
    for (int s : statuses) {
        if (s == 200) ++decided;
        if (s == 409) ++refused;
    }
    // Any status other than 200 or 409 is counted in neither number, so an unexpected answer makes
    // one of these two checks fail.
    EXPECT_EQ(decided, 1);
    EXPECT_EQ(refused, kReviewers - 1);
    const std::string status = request(id, "status");
    // The stored days must match the winner: both days after an approval, none after a rejection.
    // A losing approval may leave no trace.
    EXPECT_EQ(days_of(230103, "2024-05-13", "2024-05-14"), status == "approved" ? "2" : "0");
}

TEST_F(RequestRoutes, NobodyApprovesTheirOwnRequestWhileAnotherReviewerExists) {
    // An organisation of its own, which starts with a single reviewer.
    constexpr int kSolo = 2302;
    const std::string sole = login({.org_num = kSolo, .id = 230201}, 2);
    auto own = file(sole, Json{{"request_type", "leave"}, {"work_date", "2024-05-08"}});
    auto solo = review(sole, own.json()["id"], Json{{"approve", true}, {"note", "本人"}});
    ASSERT_EQ(solo.status, 200) << solo.body;
    // The only reviewer may approve its own request, but the answer says so and a remark is added
    // to the stored note.
    EXPECT_EQ(solo.json()["self_approved_sole_reviewer"], true);
    EXPECT_EQ(request(own.json()["id"], "review_note"), "本人 [唯一审批人自审]");

    // The token is not needed: the mere existence of a second administrator takes the right to
    // approve oneself away.
    login({.org_num = kSolo, .id = 230202}, 2);
    auto second = file(sole, Json{{"request_type", "leave"}, {"work_date", "2024-05-09"}});
    auto refused = review(sole, second.json()["id"], Json{{"approve", true}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "不允许审批本人提交的假勤申请，请由其他审批人处理");
}

TEST_F(RequestRoutes, AFailingApprovalLeavesTheRequestPendingAndATryAfterwardsApplies) {
    auto filed = file(plain_, Json{{"request_type", "leave"}, {"work_date", "2024-06-03"}, {"end_date", "2024-06-05"}});
    const std::int64_t id = filed.json()["id"];
    // The third day's store fails: nothing of the approval may remain.
    exec("CREATE FUNCTION pg_temp_fail_day() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.work_date = '2024-06-05' AND NEW.user_id = 230103 THEN RAISE EXCEPTION 'store failed'; END IF; "
         "RETURN NEW; END $$");
    exec("CREATE TRIGGER fail_day BEFORE INSERT OR UPDATE ON attendance_native.daily_records "
         "FOR EACH ROW EXECUTE FUNCTION pg_temp_fail_day()");
    // The answer is kept and checked further down, after the trigger has been removed.
    auto failed = review(admin_, id, Json{{"approve", true}});
    // Approved at filing, the same failure stores no request at all.
    const std::string before = scalar("SELECT count(*) FROM attendance_native.requests");
    // The single day of this leave is the one the trigger refuses. The total count taken before
    // shows whether a request was stored.
    auto filed_approved = file(admin_, Json{{"request_type", "leave"}, {"work_date", "2024-06-05"},
                                            {"user_id", 230103}, {"auto_approve", true}});
    // The trigger sits on a table used by all the tests and goes before any check is made. The
    // function can be dropped only afterwards, since the trigger depends on it.
    exec("DROP TRIGGER fail_day ON attendance_native.daily_records");
    EXPECT_EQ(filed_approved.status, 500);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.requests"), before);
    exec("DROP FUNCTION pg_temp_fail_day()");
    EXPECT_EQ(failed.status, 500);
    // Neither the new status nor the reviewer may survive the failure.
    EXPECT_EQ(request(id, "concat_ws('/', status, reviewer_id IS NULL)"), "pending/t");
    // The days before the failing one must be rolled back too: a count of 2 here would mean that
    // the approval was half applied.
    EXPECT_EQ(days_of(230103, "2024-06-03", "2024-06-05"), "0");

    // The same review now succeeds, which shows that the failed one did not use up the single
    // decision.
    auto retried = review(admin_, id, Json{{"approve", true}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(request(id, "status"), "approved");
    EXPECT_EQ(days_of(230103, "2024-06-03", "2024-06-05"), "3");
    EXPECT_EQ(record_field(kOrg, 230103, "2024-06-04", "status"), "leave");
}

TEST_F(RequestRoutes, AnApprovedMakeupWritesItsPunchAtTheStartMoment) {
    // For a makeup the end time and the hours are not used. "x" would be refused as the end of a
    // leave, but here the end is set to the start and the duration to 0.
    auto filed = file(plain_, Json{{"request_type", "makeup"}, {"sub_type", "out"}, {"work_date", "2024-06-10"},
                                   {"start_hm", "18:05"}, {"end_hm", "x"}, {"duration_hours", 5}});
    ASSERT_EQ(filed.status, 200) << filed.body;
    const std::int64_t id = filed.json()["id"];
    EXPECT_EQ(request(id, "concat_ws('/', start_at = end_at, duration_hours)"), "t/0");
    ASSERT_EQ(review(admin_, id, Json{{"approve", true}}).status, 200);
    // Approval writes one punch at the start moment. Its direction comes from sub_type, and it is
    // already confirmed, so it needs no sign-back by the employee.
    EXPECT_EQ(scalar("SELECT concat_ws('/', punch_type, source_type, device_name, verify_mode, location_text, note, "
                     "user_signback_status, extract(epoch FROM punched_at)::int8) FROM attendance_native.punches "
                     "WHERE user_id = 230103 AND work_date = '2024-06-10'"),
              "out/manual_makeup/补卡审批通过/makeup/审批补卡/补卡审批自动写入/confirmed/" + n(testing::at("2024-06-10", "18:05")));
}

TEST_F(RequestRoutes, AnApprovalInALockedMonthLeavesItsDaysAsTheyStood) {
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month, locked_by, locked_by_name, note) VALUES (" +
         n(kOrg) + ", '2024-02', 230101, '周管理', '')");
    // The leave runs from the locked February into the open March. The request is approved as a
    // whole.
    auto r = file(admin_, Json{{"request_type", "leave"}, {"work_date", "2024-02-28"}, {"end_date", "2024-03-01"},
                               {"user_id", 230111}, {"auto_approve", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The two locked days get no result, while 1 March, outside the lock, is computed as usual.
    EXPECT_EQ(days_of(230111, "2024-02-28", "2024-02-29"), "0");
    EXPECT_EQ(days_of(230111, "2024-03-01", "2024-03-01"), "1");
}

TEST_F(RequestRoutes, TheListShowsWhatTheScopeAllows) {
    // The lists are compared in full, so this test needs an organisation into which no other test
    // files requests.
    constexpr int kListOrg = 2303;
    department(kListOrg, 2311, "一部");
    const std::string admin = login({.org_num = kListOrg, .id = 230301}, 2);
    const std::string manager = login({.org_num = kListOrg, .id = 230302, .department_id = 2311}, 1, "", "2311");
    const std::string plain = login({.org_num = kListOrg, .id = 230303}, 0);
    employee({.org_num = kListOrg, .id = 230304, .real_name = " 部门员工 ", .department_id = 2311});
    file(admin, Json{{"request_type", "leave"}, {"work_date", "2024-07-01"}});
    file(plain, Json{{"request_type", "trip"}, {"work_date", "2024-07-02"}});
    // The last filing is for an employee of the managed department. Its 7.25 hours show the
    // rounding and its padded name the trimming in the list.
    file(admin, Json{{"request_type", "leave"}, {"work_date", "2024-07-03"}, {"user_id", 230304},
                     {"duration_hours", 7.25}});
    // Gives the targets in the order of the list, so the comparisons also check that the newest
    // filing comes first.
    auto ids = [&](const std::string& token, const std::string& query) {
        const Json list = get(token, "/api/ta/requests" + query).json();
        std::string out;
        for (const Json& item : list["items"]) out += n(item["user_id"].get<int>()) + ",";
        return out;
    };
    EXPECT_EQ(ids(admin, ""), "230304,230303,230301,");
    EXPECT_EQ(ids(admin, "?mine=true"), "230301,");
    // A manager sees the requests of the managed department. The other two targets have no
    // department and stay hidden.
    EXPECT_EQ(ids(manager, ""), "230304,");
    EXPECT_EQ(ids(plain, ""), "230303,");
    // An empty status means no filter, while one in the wrong case matches nothing and is not an
    // error.
    EXPECT_EQ(ids(admin, "?status="), "230304,230303,230301,");
    EXPECT_EQ(ids(admin, "?status=Pending"), "");
    EXPECT_EQ(ids(admin, "?request_type=trip"), "230303,");
    // Only the form of the value is wrong here: true and false are read, "yes" is refused.
    EXPECT_EQ(get(admin, "/api/ta/requests?mine=yes").status, 400);
    // The newest request, that of the department's employee, comes first.
    const Json item = get(admin, "/api/ta/requests?mine=false").json()["items"][0];
    EXPECT_EQ(item["duration_hours"], 7.3);
    EXPECT_EQ(item["user_name"], "部门员工");
    EXPECT_EQ(item["department_name"], "一部");
    // Without a reviewer the name is an empty string, not null.
    EXPECT_EQ(item["reviewer_name"], "");
    EXPECT_EQ(item["start_local"], "2024-07-03 09:00");
    // No end date was filed, so the request ends on its first day.
    EXPECT_EQ(item["end_date"], "2024-07-03");
    // Pins the number of fields in an item.
    EXPECT_EQ(item.size(), 23u);
}

TEST_F(RequestRoutes, PunchSignBacks) {
    // The three punches belong to a member of the manager's department, to an employee of the
    // other department and to another organisation.
    const std::int64_t own = stored_punch(kOrg, 230103, "2024-06-20", testing::at("2024-06-20", "09:00"), "in");
    const std::int64_t colleague = stored_punch(kOrg, 230111, "2024-06-20", testing::at("2024-06-20", "09:01"), "in");
    const std::int64_t foreign = stored_punch(2399, 239901, "2024-06-20", testing::at("2024-06-20", "09:02"), "in");
    auto sign = [&](const std::string& token, std::int64_t id, const Json& body) {
        return post(token, "/api/ta/punches/" + n(id) + "/sign-back", body);
    };
    auto disputed = sign(plain_, own, Json{{"status", "disputed"}, {"note", "  不是我  "}});
    ASSERT_EQ(disputed.status, 200) << disputed.body;
    EXPECT_EQ(disputed.json()["status"], "disputed");
    // The seal is compared inside the query, so the row shows 't' when the stored seal equals the
    // one answered.
    EXPECT_EQ(scalar("SELECT concat_ws('/', user_signback_status, user_signback_by, user_signback_note, "
                     "signback_seal = '" + disputed.json()["signback_seal"].get<std::string>() +
                     "') FROM attendance_native.punches WHERE id = " + n(own)),
              "disputed/230103/不是我/t");
    // The status is matched with its case: in capitals it is not taken as a dispute, and the punch
    // ends up confirmed. This also shows that a sign-back can be changed by a later one.
    EXPECT_EQ(sign(plain_, own, Json{{"status", "DISPUTED"}}).json()["status"], "confirmed");
    EXPECT_EQ(sign(plain_, colleague, Json::object()).json()["error"], "无权操作其他员工的考勤数据");
    EXPECT_EQ(sign(manager_, colleague, Json::object()).json()["error"], "目标员工不在您所辖部门范围内");
    // A punch of another organisation is reported as not existing, so the answer does not reveal
    // that the id is in use.
    EXPECT_EQ(sign(admin_, foreign, Json::object()).json()["error"], "打卡记录不存在");

    auto batch = [&](const std::string& token, const Json& body) {
        return post(token, "/api/ta/punches/sign-back-batch", body);
    };
    // The own punch is named twice and counts twice. The other department's punch, the other
    // organisation's and the unknown id are passed over without an error, which leaves 2.
    auto counted = batch(manager_, Json{{"ids", {own, own, colleague, foreign, 987654321}}});
    ASSERT_EQ(counted.status, 200) << counted.body;
    EXPECT_EQ(counted.body, R"({"ok":true,"updated":2})");
    // An empty list is valid and changes nothing, but a body without "ids" is refused with 422.
    EXPECT_EQ(batch(admin_, Json{{"ids", Json::array()}}).json()["updated"], 0);
    // The batch needs a right of its own: a plain employee is refused even for the punch it could
    // sign back singly.
    EXPECT_EQ(batch(plain_, Json{{"ids", {own}}}).json()["error"], "当前账号没有此权限");
    EXPECT_EQ(batch(admin_, Json::object()).status, 422);
    // More ids than one batch takes are refused as a whole instead of being cut without a word.
    auto too_many = batch(admin_, Json{{"ids", std::vector<std::int64_t>(501, own)}});
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(too_many.json()["error"], "单次批量回签最多 500 条");
    // Exactly 500 ids are accepted, and repeated ids count each time, both towards the limit and
    // in the answer.
    EXPECT_EQ(batch(admin_, Json{{"ids", std::vector<std::int64_t>(500, colleague)}}).json()["updated"], 500);
}

}  // namespace
}  // namespace tessaro::ta
