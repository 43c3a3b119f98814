// The manual day review through the real server: the actions and what they change (status, version,
// sign-back, evidence, history), who may review, closed months, a month lookup that fails, and a review
// racing recomputes of the same day.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_db.hpp"
#include "ta_punches/attendance_server.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

constexpr int kOrg = 985;

class DayReviewRoute : public testing::AttendanceRoutes {
protected:
    // The accounts differ in level, rule, departments and the read-only flag, so that a refusal
    // below can be traced to one of them. Two employees sit in different departments and a third
    // in another organisation.
    static void SetUpTestSuite() {
        department(kOrg, 985, "客服部");
        department(kOrg, 986, "法务部");
        admin_ = login({.org_num = kOrg, .id = 98501, .real_name = "审核员"}, 2);
        manager_ = login({.org_num = kOrg, .id = 98502, .department_id = 985}, 1, "", "985");
        // Rule 36 is enough to get past the permission check, after which this account is refused
        // for acting on somebody else. The account without a rule fails one step earlier, with
        // another message.
        reports_ = login({.org_num = kOrg, .id = 98503}, 0, "36");
        plain_ = login({.org_num = kOrg, .id = 98504}, 0);
        // Has level 2 and rule 33, so its refusal can come from nothing but the last argument, the
        // read-only flag.
        readonly_ = login({.org_num = kOrg, .id = 98505}, 2, "33", "", true);
        employee({.org_num = kOrg, .id = 98506, .department_id = 985});
        employee({.org_num = kOrg, .id = 98507, .department_id = 986});
        employee({.org_num = 986, .id = 98601});
        start_server();
    }

    // Seeds version 4, signed version 2 and a filled seal, so that a change shows: a new status
    // gives version 5, and a withdrawn sign-back gives signed version 0 and an empty seal. The
    // arguments are pasted into the SQL, so the evidence must not contain a single quote.
    static std::int64_t record(int user, const std::string& date, const std::string& status,
                               const std::string& signback = "pending", const std::string& evidence = "{}",
                               int org = kOrg) {
        return id_of("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, "
                     "signback_status, signback_seal, signed_version, result_version, evidence_json) VALUES (" +
                     n(org) + ", " + n(user) + ", '" + date + "', '" + status + "', '" + signback +
                     "', 'seal', 2, 4, '" + evidence + "') RETURNING id");
    }
    // Leaves the status to the caller, since refusals go through here as well.
    static tessaro::testing::HttpResult review(const std::string& token, std::int64_t id, const Json& body) {
        return post(token, "/api/ta/daily/" + n(id) + "/review", body);
    }
    // Takes any SQL expression over the record's row and returns it as text. A boolean reads t or
    // f inside concat_ws, but true or false when cast with ::text, so the expected texts below
    // differ by how the column is asked for.
    static std::string field(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.daily_records WHERE id = " + n(id));
    }
    // Joins the expression over all history rows of the record in the order of their ids. An
    // unwanted second row would lengthen the text, so comparing with a single entry also proves
    // there is just one.
    static std::string history(std::int64_t id, const std::string& expr) {
        return scalar("SELECT string_agg(" + expr + ", ';' ORDER BY id) FROM attendance_native.daily_review_history "
                      "WHERE daily_id = " + n(id));
    }

    static inline std::string admin_, manager_, reports_, plain_, readonly_;
};

TEST_F(DayReviewRoute, AChangedStatusRaisesTheVersionAndWithdrawsAConfirmedSignBack) {
    const std::int64_t id = record(98506, "2024-03-11", "late", "confirmed", R"({"engine_status":"late"})");
    // The space after the action and those around the note are part of the test: both values must
    // be trimmed before they are matched or stored.
    auto r = review(admin_, id, Json{{"action", "mark_normal "}, {"note", " 已核实 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json::parse("{\"ok\":true,\"id\":" + n(id) + R"(,"status":"normal","manual_override":true,
                                    "result_version":5,"signback_invalidated":true})"));
    // concat_ws leaves out nulls together with their separator but keeps empty texts. The double
    // slash after pending therefore shows that the seal was set to an empty text and not to null.
    EXPECT_EQ(field(id, "concat_ws('/', status, manual_status, manual_override, settlement_state, reviewed_by, "
                        "review_note, result_version, signback_status, signback_seal, signed_version, "
                        "signback_invalidated_at IS NOT NULL, reviewed_at IS NOT NULL)"),
              "normal/normal/t/settled/98501/已核实/5/pending//0/t/t");
    Json evidence = Json::parse(field(id, "evidence_json::text"));
    // The review adds its own keys beside the engine's result and leaves that result as it was.
    EXPECT_EQ(evidence["engine_status"], "late");
    EXPECT_EQ(evidence["manual_override"], true);
    EXPECT_EQ(evidence["manual_status"], "normal");
    ASSERT_EQ(evidence["review_history"].size(), 1u);
    Json entry = evidence["review_history"][0];
    // The time depends on the clock, so only its length is checked, 19 characters for a date and
    // time to the second. It is then removed so that the rest of the entry can be compared whole.
    EXPECT_EQ(entry["at"].get<std::string>().size(), 19u);
    entry.erase("at");
    EXPECT_EQ(entry, Json::parse(R"({"actor_id":98501,"actor_name":"审核员","result_version":5,"action":"mark_normal",
                                     "from_status":"late","to_status":"normal","note":"已核实","locked_correction":false})"));
    EXPECT_EQ(history(id, "concat_ws('/', org_num, user_id, work_date, result_version, actor_id, actor_name, action, "
                          "from_status, to_status, note, locked_correction)"),
              "985/98506/2024-03-11/5/98501/审核员/mark_normal/late/normal/已核实/f");
    // The snapshot equals the evidence as it stands after the review, so it already contains the
    // manual keys and this review's own entry.
    EXPECT_EQ(history(id, "engine_snapshot::text"), field(id, "evidence_json::text"));
    EXPECT_EQ(scalar("SELECT count(*) FROM ruvodev_native.audit WHERE org = " + n(kOrg) +
                     " AND action = 'ta.daily.review' AND resource_id = " + n(id)),
              "1");
}

TEST_F(DayReviewRoute, TheSameStatusOrAnotherSignBackKeepsVersionAndSignBack) {
    struct Case {
        const char* action;
        const char* stored_status;
        const char* signback;
        const char* status;
        int version;
        bool withdrawn;
    };
    // The version rises from 4 to 5 when the resulting status differs from the stored one. The
    // sign-back is withdrawn when, in addition, it was confirmed: a disputed or pending one
    // survives a changed status, and a confirmed one survives mark_late on a day that is late
    // already.
    const Case cases[] = {
        {"mark_late", "late", "confirmed", "late", 4, false},
        {"mark_normal", "late", "disputed", "normal", 5, false},
        {"mark_missing", "normal", "pending", "missing_punch", 5, false},
        {"confirm_absent", "normal", "confirmed", "absent", 5, true},
        {"keep_note", "early_leave", "confirmed", "early_leave", 4, false},
    };
    // Gives each case a day of its own in April; the leading zero below turns 1 into 2024-04-01.
    int day = 1;
    for (const Case& c : cases) {
        // The evidence starts with one earlier entry, so a review that replaced the list instead
        // of extending it would leave 1 where 2 is expected.
        const std::int64_t id = record(98506, "2024-04-" + std::string(day < 10 ? "0" : "") + n(day), c.stored_status,
                                       c.signback, R"({"review_history":[{"action":"earlier"}]})");
        ++day;
        auto r = review(admin_, id, Json{{"action", c.action}});
        ASSERT_EQ(r.status, 200) << c.action << " " << r.body;
        EXPECT_EQ(r.json()["status"], c.status) << c.action;
        EXPECT_EQ(r.json()["result_version"], c.version) << c.action;
        EXPECT_EQ(r.json()["signback_invalidated"], c.withdrawn) << c.action;
        // A withdrawn sign-back falls back to pending with signed version 0; otherwise the stored
        // state and the seeded signed version 2 remain.
        EXPECT_EQ(field(id, "signback_status || '/' || signed_version"),
                  c.withdrawn ? std::string("pending/0") : std::string(c.signback) + "/2")
            << c.action;
        // Holds for rows that leave the status alone too: keeping a note also marks the record as
        // manually reviewed.
        EXPECT_EQ(field(id, "manual_override::text"), "true") << c.action;
        EXPECT_EQ(field(id, "jsonb_array_length(evidence_json->'review_history')"), "2") << c.action;
        EXPECT_EQ(history(id, "from_status || '>' || to_status"), std::string(c.stored_status) + ">" + c.status);
    }
}

TEST_F(DayReviewRoute, EvidenceThatIsNoObjectIsWrittenBackUnchanged) {
    // A list cannot take the manual keys, so it is stored as it was while the review itself still
    // succeeds. The space in the expected text comes from the way PostgreSQL prints jsonb.
    const std::int64_t list = record(98506, "2024-05-01", "late", "pending", "[1,2]");
    ASSERT_EQ(review(admin_, list, Json{{"action", "mark_normal"}}).status, 200);
    EXPECT_EQ(field(list, "evidence_json::text"), "[1, 2]");
    // Here the evidence is an object but its review_history is a text. That key is left alone, and
    // the other manual keys are still added.
    const std::int64_t odd = record(98506, "2024-05-02", "late", "pending", R"({"review_history":"none"})");
    ASSERT_EQ(review(admin_, odd, Json{{"action", "mark_normal"}}).status, 200);
    EXPECT_EQ(field(odd, "evidence_json->>'review_history'"), "none");
    EXPECT_EQ(field(odd, "evidence_json->>'manual_status'"), "normal");
}

TEST_F(DayReviewRoute, TheRefusals) {
    const std::int64_t mine = record(98506, "2024-05-10", "late");
    const std::int64_t legal = record(98507, "2024-05-10", "late");
    const std::int64_t foreign = record(98601, "2024-05-10", "late", "pending", "{}", 986);
    struct Case {
        const char* what;
        const std::string* token;
        std::int64_t id;
        Json body;
        int status;
        const char* error;
    };
    // Actions are matched by case, so capitals are refused. Another organisation's record and an
    // id that does not exist get the same answer, so a caller cannot tell them apart.
    const Case cases[] = {
        {"an unknown action", &admin_, mine, Json{{"action", "MARK_NORMAL"}}, 400, "无效的复核动作"},
        {"another organisation's record", &admin_, foreign, Json{{"action", "mark_normal"}}, 404, "考勤日结记录不存在"},
        {"no such record", &admin_, 999999999, Json{{"action", "mark_normal"}}, 404, "考勤日结记录不存在"},
        {"no permission", &plain_, mine, Json{{"action", "mark_normal"}}, 403, "当前账号没有此权限"},
        {"outside the managed departments", &manager_, legal, Json{{"action", "mark_normal"}}, 403,
         "目标员工不在您所辖部门范围内"},
        {"the reports rule on somebody else", &reports_, mine, Json{{"action", "mark_normal"}}, 403,
         "无权操作其他员工的考勤数据"},
        {"read-only", &readonly_, mine, Json{{"action", "mark_normal"}}, 403, nullptr},
        {"no action", &admin_, mine, Json{{"note", "x"}}, 422, nullptr},
    };
    for (const Case& c : cases) {
        auto r = review(*c.token, c.id, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
        // A null error marks a row where the status alone is pinned.
        if (c.error) {
            EXPECT_EQ(r.json()["error"], c.error) << c.what;
        }
    }
    // Has to come before the next line, which does write to this record.
    EXPECT_EQ(field(mine, "manual_override::text"), "false") << "nothing was written";
    // The same manager may review an employee of department 985, so the refusal above came from
    // the department and not from a missing permission.
    EXPECT_EQ(review(manager_, mine, Json{{"action", "mark_normal"}}).status, 200);
    // An id that is no number is a bad request, while a well-formed id without a record was a 404
    // above.
    EXPECT_EQ(post(admin_, "/api/ta/daily/abc/review", Json{{"action", "mark_normal"}}).status, 400);
}

TEST_F(DayReviewRoute, AClosedMonthIsCorrectedOnlyByAnAdministratorWhoAsks) {
    // The lock stays for the rest of the suite, so the other cases keep their records out of June
    // 2024.
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month) VALUES (" + n(kOrg) + ", '2024-06')");
    const std::int64_t id = record(98506, "2024-06-03", "late");
    struct Case {
        const char* what;
        const std::string* token;
        Json body;
        int status;
    };
    // The unknown action gets 409 here but 400 in an open month, so the month is checked before
    // the action. The manager covers this employee's department and asks for the correction, yet
    // is still refused.
    const Case refused[] = {
        {"administrator without the correction", &admin_, Json{{"action", "mark_normal"}}, 409},
        {"unknown action in a closed month", &admin_, Json{{"action", "bogus"}}, 409},
        {"level 1 without rule 33", &manager_, Json{{"action", "mark_normal"}, {"allow_locked_correction", true}}, 409},
    };
    for (const Case& c : refused) {
        auto r = review(*c.token, id, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.json()["error"], "该考勤周期已封账锁定，如需更正请由管理员明确启用封账更正") << c.what;
    }
    auto r = review(admin_, id, Json{{"action", "mark_normal"}, {"allow_locked_correction", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    // A correction leaves the day locked, where a review in an open month sets it to settled.
    EXPECT_EQ(field(id, "settlement_state"), "locked");
    EXPECT_EQ(history(id, "locked_correction::text"), "true");

    // In an open month the request to correct changes nothing.
    const std::int64_t open = record(98506, "2024-07-03", "late");
    ASSERT_EQ(review(admin_, open, Json{{"action", "mark_normal"}, {"allow_locked_correction", true}}).status, 200);
    EXPECT_EQ(field(open, "settlement_state"), "settled");
    // The flag records whether a closed month was really corrected, not whether the caller asked
    // for it.
    EXPECT_EQ(history(open, "locked_correction::text"), "false");
}

// A review and the recomputes of its day, side by side: every review stays in the record's history and
// the evidence the last recompute stored is not overwritten by a review's older copy of it.
TEST_F(DayReviewRoute, ReviewsRacingRecomputesLoseNeither) {
    // An employee of its own, so the punch counts at the end depend on this case alone.
    constexpr int kUser = 98508;
    const std::string day = "2024-08-06";
    employee({.org_num = kOrg, .id = kUser, .department_id = 985});
    // One punch and a first recompute create the record, which gives the reviewer an id to work on
    // before the threads start.
    stored_punch(kOrg, kUser, day, at(day, "08:30"), "in");
    ASSERT_TRUE(recompute_attendance_day(pool(), kOrg, kUser, day));
    const std::int64_t id = std::stoll(record_field(kOrg, kUser, day, "id"));

    constexpr int kRounds = 12;
    // Both threads count their failures here and the total is checked after the joins, because a
    // fatal assertion inside a thread would leave just its lambda and not the case.
    std::atomic<int> failures{0};
    // keep_note leaves the status as it is, so what a round adds is one history entry with its own
    // note.
    std::thread reviewer([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto r = review(admin_, id, Json{{"action", "keep_note"}, {"note", "第" + n(i) + "次"}});
            if (r.status != 200) ++failures;
        }
    });
    // Stores a new punch before each recompute, from 09:00 to 09:11 a minute apart, beginning with
    // an out and then alternating. The last recompute therefore has 1 + 12 = 13 punches to count.
    std::thread recomputer([&] {
        for (int i = 0; i < kRounds; ++i) {
            stored_punch(kOrg, kUser, day, at(day, "09:00") + 60 * i, i % 2 ? "in" : "out");
            if (!recompute_attendance_day(pool(), kOrg, kUser, day)) ++failures;
        }
    });
    reviewer.join();
    recomputer.join();
    // The totals below assume that all rounds went through, so one failed call ends the case here.
    ASSERT_EQ(failures.load(), 0);

    // The history table gains a row per review, so it shows that all twelve were accepted. Whether
    // they survived in the evidence, which both sides write, is checked next.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.daily_review_history WHERE daily_id = " + n(id) +
                     " AND action = 'keep_note'"),
              n(kRounds));
    // The evidence has to hold the work of both sides. A recompute must carry the review entries
    // over, and a review must not write back a copy it read before the latest recompute; the first
    // slip would lower the number of entries, the second the event count.
    Json evidence = Json::parse(field(id, "evidence_json::text"));
    int reviews = 0;
    for (const auto& entry : evidence["review_history"])
        if (entry.value("action", "") == "keep_note") ++reviews;
    EXPECT_EQ(reviews, kRounds) << "a review's entry was overwritten";
    EXPECT_EQ(evidence["raw_event_count"], kRounds + 1) << "a recompute's evidence was overwritten";
    // The column is checked beside the evidence, so both have to come from the last recompute.
    EXPECT_EQ(field(id, "punch_count"), n(kRounds + 1));
}

// The month question failing is no open month: the review answers 500 and writes nothing.
TEST(DayReviewMonthLookup, AFailedLookupAnswers500) {
    // Uses a database and a server of its own, because taking a table away would disturb the cases
    // that share the suite's.
    tessaro::testing::TestDatabase database;
    tessaro::testing::insert_department(database, {.org_num = 987, .id = 987, .name = "部"});
    auto role = tessaro::testing::insert_role(database, {.org_num = 987, .scope = 2});
    tessaro::testing::insert_accounts(database, {{.org_num = 987, .id = 98701, .role_id = role}});
    const std::string token = tessaro::testing::insert_session(database, 98701);
    auto id = database.scalar("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status) "
                              "VALUES (987, 98701, '2024-03-04', 'late') RETURNING id");
    auto server = tessaro::testing::ServerProcess::start(database.url(), {{}, true});
    // Renamed after the server has started, so that the month query fails with a database error
    // while the session, the account and the record can still be read.
    database.exec("ALTER TABLE attendance_native.period_locks RENAME TO period_locks_away");

    // The session cookie and the action header are written out by hand, as this case does not use
    // the fixture and its post helper.
    auto r = server->client().send_json("POST", "/api/ta/daily/" + id + "/review", Json{{"action", "mark_normal"}},
                                        {{"Cookie", "ruvodev_session=" + token}, {"x-meeting-action", "1"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "数据操作失败");
    // The caller gets a general message; the line naming the database failure goes to the server's
    // stderr.
    EXPECT_NE(server->stderr_text().find("Database operation failed: "), std::string::npos);
    // Puts the table back under its name before the last check. The record was inserted without a
    // manual_override, so false there means that the failed review left it alone.
    database.exec("ALTER TABLE attendance_native.period_locks_away RENAME TO period_locks");
    EXPECT_EQ(database.scalar("SELECT manual_override::text FROM attendance_native.daily_records WHERE id = " + id),
              "false");
}

}  // namespace
}  // namespace tessaro::ta
