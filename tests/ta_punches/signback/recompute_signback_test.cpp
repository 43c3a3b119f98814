// The bulk recompute and the day sign-back through the real server: dates and spans, who may run
// them, which employees are recomputed, every failure counted, the rate of a large recompute; the
// sign-back's status, seal, note, scope and the refusal of a result version that is no longer current.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pqxx/pqxx>

#include "ta_punches/attendance_server.hpp"
#include "ta_punches/signback/signback_seal.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

// Drives the bulk recompute and day sign-back routes over HTTP against a started server, then
// compares the replies with rows read straight from the database. Each suite creates its accounts
// and logins, starts the server and keeps the session tokens in static members its tests share.
// Recompute tests post a date or span and check the count of employee-days; sign-back tests insert
// a daily record, sign it and read the stored columns back. Tests stay apart by organisation or
// work date, so a new test needs rows of its own.
std::string today() { return local_date_text(unix_now()); }

// The counts in the first test rest on organisation 940 having exactly four accounts that take
// part: 94001, 94002, 94003 and 94006. Tests that need more staff use organisations 941 and 943.
class BulkRecompute : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        admin_ = login({.org_num = 940, .id = 94001}, 2);
        reporter_ = login({.org_num = 940, .id = 94002}, 1, "36");
        plain_ = login({.org_num = 940, .id = 94003}, 0, "30");
        // These two must be left out of a recompute: 94004 is switched off, which is disable = 0
        // in this schema, and 94005 is deleted.
        employee({.org_num = 940, .id = 94004, .disable = 0});
        employee({.org_num = 940, .id = 94005, .is_delete = 1});
        employee({.org_num = 940, .id = 94006});
        exec("UPDATE vorn_common.think_admin SET disable = NULL WHERE id = 94006");
        start_server({{"RUVODEV_DB_MAX_CONNECTIONS", std::nullopt}});  // the default pool of 40
    }
    // Checks the status itself. A body that does not begin with a brace is not parsed and gives an
    // empty Json, so an unexpected reply fails with its text printed.
    static Json recompute(const std::string& token, const Json& body, int expected = 200) {
        auto r = post(token, "/api/ta/daily/recompute", body);
        EXPECT_EQ(r.status, expected) << r.body;
        return r.body.empty() || r.body.front() != '{' ? Json() : r.json();
    }
    static inline std::string admin_, reporter_, plain_;
};

TEST_F(BulkRecompute, TheDatesComeFromTheBodyOrAreToday) {
    Json plain = recompute(admin_, Json::object());
    EXPECT_EQ(plain["from"], today());
    EXPECT_EQ(plain["to"], today());
    EXPECT_EQ(plain["work_date"], today());
    EXPECT_EQ(plain["recomputed"], 4) << "the active employees, an empty disable counting as enabled";
    EXPECT_EQ(plain["ok"], true);
    EXPECT_EQ(plain["failed_count"], 0);
    EXPECT_EQ(plain["failed_user_ids"], Json::array());
    EXPECT_EQ(scalar("SELECT string_agg(user_id::text, ',' ORDER BY user_id) FROM attendance_native.daily_records "
                     "WHERE org_num = 940 AND work_date = '" + today() + "'"),
              "94001,94002,94003,94006");
    EXPECT_EQ(scalar("SELECT actor || '/' || resource_id FROM ruvodev_native.audit WHERE action = 'ta.daily.recompute' "
                     "ORDER BY id DESC LIMIT 1"),
              "94001/4");

    struct Case {
        Json body;
        std::string from, to;
    };
    // from and to count only when both are given, and then win over work_date. Otherwise work_date
    // sets both ends, and without a valid one the day is today: a lone from is ignored, and
    // 2025-02-30 is no calendar date, so it falls back instead of being refused.
    const Case cases[] = {
        {Json{{"work_date", "2025-03-10"}}, "2025-03-10", "2025-03-10"},
        {Json{{"from", " 2025-03-01 "}, {"to", "2025-03-01"}, {"work_date", "2020-01-01"}}, "2025-03-01", "2025-03-01"},
        {Json{{"from", "2025-03-01"}}, today(), today()},
        {Json{{"from", "2025-03-01"}, {"work_date", "2025-03-02"}}, "2025-03-02", "2025-03-02"},
        {Json{{"work_date", "2025-02-30"}}, today(), today()},
        {Json{{"work_date", "03/01/2025"}, {"user_id", 94001}}, today(), today()},
    };
    for (const Case& c : cases) {
        Json r = recompute(admin_, c.body);
        EXPECT_EQ(r["from"], c.from) << c.body;
        EXPECT_EQ(r["to"], c.to) << c.body;
        EXPECT_EQ(r["work_date"], c.to) << c.body;
    }
    // Both ends count: 31 days of March, 30 of April and 2 of May make 63. The limit of 62 is on
    // the distance between the ends, so this span just passes, and one ending on 2025-05-03 is
    // refused.
    Json span = recompute(admin_, Json{{"from", "2025-03-01"}, {"to", "2025-05-02"}});
    EXPECT_EQ(span["recomputed"], 4 * 63);
    EXPECT_EQ(recompute(admin_, Json{{"from", "2025-03-01"}, {"to", "2025-05-03"}}, 400)["error"],
              "单次批量重算跨度不能超过 62 天");
    EXPECT_EQ(recompute(admin_, Json{{"from", "2025-03-02"}, {"to", "2025-03-01"}}, 400)["error"], "起始日期不能晚于截止日期");
    // Sent through the raw client because recompute always posts JSON. Cookie and headers are
    // complete, so the 400 is due to the missing body; an empty object is accepted.
    auto empty = server_->client().request("POST", "/api/ta/daily/recompute",
                                           {{"Cookie", "ruvodev_session=" + admin_}, {"x-meeting-action", "1"},
                                            {"Content-Type", "application/json"}});
    EXPECT_EQ(empty.status, 400);
}

TEST_F(BulkRecompute, OnlyAdministratorsAndHoldersOfTheRulesMayRunIt) {
    EXPECT_EQ(recompute(plain_, Json::object(), 403)["error"], "当前账号没有此权限");
    recompute(reporter_, Json::object());
    auto without_header = server_->client().send_json("POST", "/api/ta/daily/recompute", Json::object(),
                                                      {{"Cookie", "ruvodev_session=" + admin_}});
    EXPECT_EQ(without_header.status, 403);
}

TEST_F(BulkRecompute, EveryFailedEmployeeIsCountedAndTheFirstHundredListed) {
    std::string admin = login({.org_num = 941, .id = 94100}, 2);
    std::vector<tessaro::testing::AccountRow> failing;
    for (int i = 0; i < 150; ++i) failing.push_back({.org_num = 941, .id = 94101 + i, .username = "f" + n(i)});
    add_employees(failing);
    // The trigger refuses the daily records of accounts above 94100, so the administrator's own
    // are still stored. Its WHEN clause leaves the rows of other organisations alone.
    exec("CREATE FUNCTION refuse_941() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.user_id > 94100 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    exec("CREATE TRIGGER refuse_941 BEFORE INSERT OR UPDATE ON attendance_native.daily_records FOR EACH ROW "
         "WHEN (NEW.org_num = 941) EXECUTE FUNCTION refuse_941()");
    Json r = recompute(admin, Json{{"from", "2025-03-01"}, {"to", "2025-03-02"}});
    // Dropped before the expectations, because the ASSERT below leaves the test at once when it
    // fails.
    exec("DROP TRIGGER refuse_941 ON attendance_native.daily_records");
    EXPECT_EQ(r["ok"], false);
    // Failures are counted per employee, successes per employee-day: 150 accounts refused over two
    // days give 150, not 300, while the administrator's two days give 2. The list of ids stops at
    // 100, the count does not.
    EXPECT_EQ(r["failed_count"], 150);
    EXPECT_EQ(r["recomputed"], 2);
    ASSERT_EQ(r["failed_user_ids"].size(), 100u);
    EXPECT_EQ(r["failed_user_ids"][0], 94101);
    EXPECT_EQ(r["failed_user_ids"][99], 94200);
}

TEST_F(BulkRecompute, ALargeOrganisationIsRecomputedWithinTheRequest) {
    // TESSARO_BULK_EMPLOYEES and TESSARO_BULK_DAYS size the run (1000 and 31 for a month of a large site).
    const char* e = std::getenv("TESSARO_BULK_EMPLOYEES");
    const char* d = std::getenv("TESSARO_BULK_DAYS");
    const int employees = e ? std::atoi(e) : 200;
    const int days = d ? std::atoi(d) : 5;
    std::string admin = login({.org_num = 943, .id = 94300}, 2);
    std::vector<tessaro::testing::AccountRow> staff;
    // The administrator is an employee too, so one account fewer is added. The ids then run from
    // 94300 without a gap, as the punches below expect.
    for (int i = 0; i < employees - 1; ++i) staff.push_back({.org_num = 943, .id = 94301 + i, .username = "r" + n(i)});
    add_employees(staff);
    // Each employee gets two punches a day in Shanghai time: s = 0 is the 'in' at 08:55, s = 1 the
    // 'out' 9 hours 10 minutes later, at 18:05.
    exec("INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at, punch_type) "
         "SELECT 943, 94300 + i, to_char(date '2025-03-03' + d, 'YYYY-MM-DD'), "
         "(date '2025-03-03' + d + time '08:55') AT TIME ZONE 'Asia/Shanghai' + s * interval '9 hours 10 minutes', "
         "CASE WHEN s = 0 THEN 'in' ELSE 'out' END "
         "FROM generate_series(0, " + n(employees - 1) + ") i, generate_series(0, " + n(days - 1) + ") d, "
         "generate_series(0, 1) s");
    auto started = std::chrono::steady_clock::now();
    // The end date is inclusive, hence days - 1: five days end on 2025-03-07. The route's span
    // limit applies here too, so TESSARO_BULK_DAYS can be at most 63.
    Json r = recompute(admin, Json{{"from", "2025-03-03"}, {"to", day_text(*parse_work_date("2025-03-03") + days - 1)}});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[bulk recompute] " << r["recomputed"] << " employee-days in " << seconds << " s: "
              << r["recomputed"].get<double>() / seconds << " per second" << std::endl;
    EXPECT_EQ(r["recomputed"], employees * days);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.daily_records WHERE org_num = 943"),
              n(employees * days));
}

class DaySignBack : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        department(950, 51, "一部");
        department(950, 52, "二部");
        admin_ = login({.org_num = 950, .id = 95001}, 2);
        own_ = login({.org_num = 950, .id = 95002, .department_id = 51}, 0);
        employee({.org_num = 950, .id = 95003, .department_id = 52});
        readonly_ = login({.org_num = 950, .id = 95004}, 2, "", "", true);
        employee({.org_num = 951, .id = 95101});
        // Subscribes organisation 950 to the sign-back event. The test reads the payload from the
        // stored delivery row, so nothing has to answer at this address.
        exec("INSERT INTO ruvodev_native.open_webhooks (org_num, name, url, events) VALUES "
             "(950, 'hook', 'http://127.0.0.1:1/', '{attendance.signback}')");
        start_server();
    }
    // Inserts a computed day directly and returns its id. The values 'late', 470, 10 and 4 and
    // version 3 recur in the seal the first test expects, so both have to change together.
    static std::int64_t day(int org, int user, const std::string& date, int version = 3) {
        return id_of("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, status, work_minutes, "
                     "late_minutes, punch_count, result_version) VALUES (" + n(org) + ", " + n(user) + ", '" + date +
                     "', 'late', 470, 10, 4, " + n(version) + ") RETURNING id");
    }
    static tessaro::testing::HttpResult sign(const std::string& token, std::int64_t id, const Json& body) {
        return post(token, "/api/ta/daily/" + n(id) + "/sign-back", body);
    }
    // expr goes in unquoted so that columns can be joined with ||. SQL makes the whole text NULL
    // when one part is NULL, so a match also shows that each joined column is set.
    static std::string field(std::int64_t id, const std::string& expr) {
        return scalar("SELECT " + expr + " FROM attendance_native.daily_records WHERE id = " + n(id));
    }
    static inline std::string admin_, own_, readonly_;
};

TEST_F(DaySignBack, AConfirmationIsSealedStoredAuditedAndAnnounced) {
    auto id = day(950, 95002, "2024-03-04");
    // Marks the day as invalidated, so that the check below can see the confirmation clear the
    // mark.
    exec("UPDATE attendance_native.daily_records SET signback_invalidated_at = now() WHERE id = " + n(id));
    std::int64_t before = unix_now();
    auto r = sign(own_, id, Json{{"note", "  没问题 "}});
    std::int64_t after = unix_now();
    ASSERT_EQ(r.status, 200) << r.body;
    Json answer = r.json();
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["status"], "confirmed");
    EXPECT_EQ(answer["result_version"], 3);
    std::string seal = answer["signback_seal"];
    // The seal digests the second of signing, which the test knows only as lying between before
    // and after. It computes the seal for each second of that range, and one must match.
    bool matches = false;
    for (std::int64_t t = before; t <= after; ++t)
        matches = matches || seal == compute_daily_signback_seal(950, id, 95002, "confirmed", 3, "late", 470, 10, 0, 0, 4, t);
    EXPECT_TRUE(matches) << seal;
    EXPECT_EQ(field(id, "signback_status || '/' || signed_version || '/' || signback_by || '/' || signback_note || '/' "
                        "|| (signback_at IS NOT NULL) || '/' || (signback_invalidated_at IS NULL) || '/' || signback_seal"),
              "confirmed/3/95002/没问题/true/true/" + seal);
    EXPECT_EQ(scalar("SELECT actor || '/' || resource_id FROM ruvodev_native.audit WHERE action = 'ta.daily.signback'"),
              "95002/" + n(id));
    Json event = Json::parse(scalar("SELECT payload FROM ruvodev_native.open_webhook_deliveries WHERE org_num = 950"));
    EXPECT_EQ(event["kind"], "daily");
    EXPECT_EQ(event["daily_id"], id);
    EXPECT_EQ(event["user_id"], 95002);
    EXPECT_EQ(event["work_date"], "2024-03-04");
    EXPECT_EQ(event["status"], "confirmed");
    EXPECT_EQ(event["result_version"], 3);
    EXPECT_EQ(event["seal"], seal);

    // Only exactly "disputed" disputes; a dispute concerns no version.
    EXPECT_EQ(sign(own_, id, Json{{"status", "DISPUTED"}}).json()["status"], "confirmed");
    // signback_by takes the caller, 95001, not the day's owner, 95002. The reply still names
    // version 3 while the row stores signed_version 0, and the earlier note gives way to an empty
    // one.
    Json disputed = sign(admin_, id, Json{{"status", "disputed"}}).json();
    EXPECT_EQ(disputed["status"], "disputed");
    EXPECT_EQ(disputed["result_version"], 3);
    EXPECT_EQ(field(id, "signed_version || '/' || signback_by || '/' || signback_note"), "0/95001/");
}

TEST_F(DaySignBack, TheCallerMayOnlySignDaysInScope) {
    auto other = day(950, 95003, "2024-03-04");
    auto foreign = day(951, 95101, "2024-03-04");
    auto refused = [&](const std::string& token, std::int64_t id, int status, const std::string& message) {
        auto r = sign(token, id, Json::object());
        EXPECT_EQ(r.status, status) << message;
        EXPECT_EQ(r.json().value("error", std::string()), message);
    };
    refused(own_, other, 403, "无权操作其他员工的考勤数据");
    // A record of another organisation is answered just like an id that does not exist, so the
    // reply does not reveal it.
    refused(admin_, foreign, 404, "考勤日结记录不存在");
    refused(admin_, 987654321, 404, "考勤日结记录不存在");
    refused(readonly_, other, 403, "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");
    EXPECT_EQ(field(other, "signback_status"), "pending");

    auto bad_type = sign(admin_, other, Json{{"status", nullptr}});
    EXPECT_EQ(bad_type.status, 422) << bad_type.body;
    EXPECT_EQ(sign(admin_, other, Json{{"note", 5}}).status, 422);
    auto empty = server_->client().request("POST", "/api/ta/daily/" + n(other) + "/sign-back",
                                           {{"Cookie", "ruvodev_session=" + admin_}, {"x-meeting-action", "1"},
                                            {"Content-Type", "application/json"}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(sign(admin_, other, Json::object()).status, 200);
}

TEST_F(DaySignBack, AResultRecomputedMeanwhileIsNotSignedAsTheOldOne) {
    auto id = day(950, 95002, "2024-03-05");
    // This connection plays the recompute: its transaction keeps the lock until the commit. The
    // key joins organisation, account and date and must equal the one the sign-back takes, or no
    // wait would be seen below.
    pqxx::connection c(db().url());
    pqxx::work holder(c);
    // A recompute holds the day and raises its version while the sign-back waits.
    holder.exec("SELECT pg_advisory_xact_lock(202718, hashtext('950:95002:2024-03-05'))");
    holder.exec("UPDATE attendance_native.daily_records SET result_version = 4 WHERE id = " + std::to_string(id));
    tessaro::testing::HttpResult answer;
    // Runs in a thread because the request blocks on the lock. answer is declared first, so it
    // outlives the thread, and is read only after join.
    std::jthread signer([&] { answer = sign(own_, id, Json::object()); });
    // Until the sign-back waits for this day's lock (in this database: other suites take such locks too).
    const std::string waiting = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND classid = "
                                "202718 AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";
    // Polls for about 5 seconds at most, 500 times 10 ms. Committing before the sign-back waits
    // could let it start from version 4 and succeed, which would miss the conflict.
    for (int i = 0; i < 500 && scalar(waiting) == "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(scalar(waiting), "1");
    // The commit publishes version 4 and releases the lock together, so the sign-back that began
    // with version 3 wakes to a changed result.
    holder.commit();
    signer.join();
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_EQ(answer.json()["error"], "考勤结果已重新核算，请刷新后重新回签");
    EXPECT_EQ(field(id, "signback_status || '/' || signed_version"), "pending/0");
    // Signed again, the current version is confirmed.
    EXPECT_EQ(sign(own_, id, Json::object()).json()["result_version"], 4);
}

}  // namespace
}  // namespace tessaro::ta
