// Month locks through the real server: the month text, the settlement states remembered and restored,
// the list of locks, and who may toggle; concurrent toggles and recomputes of one month that leave a
// consistent settlement; a locked month whose days stay frozen while punches and sign-backs still go
// in; and changes of a shift or group that the next recompute of a day shows.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/console.hpp"
#include "ta_punches/attendance_server.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {
namespace {

using tessaro::testing::Console;
using tessaro::testing::merged;
using testing::at;
using testing::n;
using testing::q;

// Toggles go over HTTP to one server started for the whole suite, and their effects are read back
// by SQL from period_locks and daily_records. Day rows are either planted straight into the table,
// so a test can choose any settlement state, or produced from stored punches by the real
// recompute. The first two tests share this org and keep apart by month, while each later test
// uses an org number of its own, so its counts over a whole org see only its own rows.
constexpr int kOrg = 4300;

class PeriodLocks : public testing::AttendanceRoutes {
protected:
    static void SetUpTestSuite() {
        start_server();
        admin_ = std::make_unique<Console>(server_->client(), login({.org_num = kOrg, .id = 430001, .real_name = "封账人"}, 2));
        // The third employee sits in org 4301, next to kOrg, to show that locking a month in one
        // org leaves the same month of another alone.
        add_employees({{.org_num = kOrg, .id = 430010}, {.org_num = kOrg, .id = 430011}, {.org_num = 4301, .id = 430110}});
    }
    // gtest calls the suite teardown through the fixture's own name, so this static hides the base
    // one and has to call it itself. The console was built on the server's client and is therefore
    // released first.
    static void TearDownTestSuite() {
        admin_.reset();
        AttendanceRoutes::TearDownTestSuite();
    }
    // Hands back the raw result without checking it, because callers also send malformed bodies
    // and look at the refusal.
    static tessaro::testing::HttpResult toggle(const Console& c, const Json& body) {
        return c.send("POST", "/api/ta/period-locks/toggle", body);
    }
    // Plants a day without going through recompute. The default empty memory is the form of a day
    // that no lock has touched.
    static void day(int org, int user, const std::string& date, const std::string& state, const std::string& remembered = "") {
        exec("INSERT INTO attendance_native.daily_records (org_num, user_id, work_date, settlement_state, "
             "pre_lock_settlement_state) VALUES (" + n(org) + ", " + n(user) + ", '" + date + "', " + q(state) + ", " +
             q(remembered) + ")");
    }
    // Joins the current state and the remembered one, so one comparison checks both:
    // "locked/settled" is a locked day that will return to settled, and "settled/" is an unlocked
    // day with nothing remembered.
    static std::string states(int org, int user, const std::string& date) {
        return record_field(org, user, date, "settlement_state || '/' || pre_lock_settlement_state");
    }
    static inline std::unique_ptr<Console> admin_;
};

TEST_F(PeriodLocks, TheToggleTakesOnlyAMonthOfItsForm) {
    // Covers a missing zero, extra text, a wrong separator, months outside 01 to 12 and empty
    // text. "+025-07" has the right length and dash position but a sign in place of a digit, and
    // the last entry uses full-width digits, which are not ASCII ones.
    for (const char* month : {"2025-7", "2025-07-01", "2025/07", "2025-13", "2025-00", "", "+025-07", "２０２５-07"}) {
        auto r = toggle(*admin_, Json{{"year_month", month}, {"lock", true}});
        EXPECT_EQ(r.status, 400) << month;
        EXPECT_EQ(r.json().value("error", std::string()), "月份格式无效，请使用 YYYY-MM") << month;
    }
    // The space and tab around the month are trimmed before it is checked and stored, and the
    // answer echoes the trimmed form. A note of blanks is stored as empty text, hence the leading
    // bar in the row read below.
    auto r = toggle(*admin_, Json{{"year_month", " 2025-01\t"}, {"lock", true}, {"note", "  "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"lock", true}, {"ok", true}, {"year_month", "2025-01"}}));
    EXPECT_EQ(scalar("SELECT note || '|' || locked_by || '|' || locked_by_name FROM attendance_native.period_locks WHERE "
                     "org_num = " + n(kOrg) + " AND year_month = '2025-01'"),
              "|430001|封账人");
    // A missing field or one of the wrong JSON type gives 422, whereas a string that is merely not
    // a month gives 400 as above.
    EXPECT_EQ(toggle(*admin_, Json{{"year_month", "2025-01"}}).status, 422) << "lock is required";
    EXPECT_EQ(toggle(*admin_, Json{{"year_month", "2025-01"}, {"lock", true}, {"note", nullptr}}).status, 422);
    EXPECT_EQ(toggle(*admin_, Json{{"year_month", 202501}, {"lock", true}}).status, 422);

    // Unlocking a month that was never locked answers as a real unlock does.
    EXPECT_EQ(toggle(*admin_, Json{{"year_month", "2031-12"}, {"lock", false}}).json(),
              (Json{{"lock", false}, {"ok", true}, {"year_month", "2031-12"}}));
    // The whole list is compared, so it also proves that the refused requests left no audit entry,
    // while the unlock that found no lock did. It holds only if no other toggle in kOrg has been
    // recorded before this point.
    EXPECT_EQ(scalar("SELECT string_agg(action || ':' || resource_id, ',' ORDER BY id) FROM ruvodev_native.audit WHERE org = " +
                     n(kOrg) + " AND action LIKE 'ta.period.%'"),
              "ta.period.lock:1,ta.period.unlock:0");
}

TEST_F(PeriodLocks, LockingRemembersEachDaysStateAndUnlockingGivesItBack) {
    // The first and last day of July are inside the lock; 30 June and 1 August lie one day outside
    // it on either side.
    day(kOrg, 430010, "2025-07-01", "settled");
    day(kOrg, 430010, "2025-07-02", "pending_review");
    day(kOrg, 430011, "2025-07-31", "in_progress");
    day(kOrg, 430010, "2025-06-30", "settled");
    day(kOrg, 430010, "2025-08-01", "settled");
    day(4301, 430110, "2025-07-01", "settled");
    ASSERT_EQ(toggle(*admin_, Json{{"year_month", "2025-07"}, {"lock", true}, {"note", " 七月 "}}).status, 200);
    EXPECT_EQ(states(kOrg, 430010, "2025-07-01"), "locked/settled");
    EXPECT_EQ(states(kOrg, 430010, "2025-07-02"), "locked/pending_review");
    EXPECT_EQ(states(kOrg, 430011, "2025-07-31"), "locked/in_progress");
    EXPECT_EQ(states(kOrg, 430010, "2025-06-30"), "settled/");
    EXPECT_EQ(states(kOrg, 430010, "2025-08-01"), "settled/");
    EXPECT_EQ(states(4301, 430110, "2025-07-01"), "settled/");

    // Locking again keeps what the first lock remembered and locks the days stored since.
    day(kOrg, 430011, "2025-07-15", "pending_review");
    // A day already locked with only blanks in its memory; the unlock below must still find a
    // state to give it.
    day(kOrg, 430011, "2025-07-16", "locked", "   ");
    ASSERT_EQ(toggle(*admin_, Json{{"year_month", "2025-07"}, {"lock", true}, {"note", "再次"}}).status, 200);
    // Had the second lock copied the current state, this would read "locked/locked" and the unlock
    // would have nothing but "locked" to restore.
    EXPECT_EQ(states(kOrg, 430010, "2025-07-02"), "locked/pending_review");
    EXPECT_EQ(states(kOrg, 430011, "2025-07-15"), "locked/pending_review");
    // Unlike the remembered states, the note is replaced by that of the latest lock.
    EXPECT_EQ(scalar("SELECT note FROM attendance_native.period_locks WHERE org_num = " + n(kOrg) + " AND year_month = '2025-07'"),
              "再次");

    ASSERT_EQ(toggle(*admin_, Json{{"year_month", "2025-07"}, {"lock", false}}).status, 200);
    // Unlocking removes the lock's row, and the days below get their state back with the memory
    // emptied, ready for a later lock.
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.period_locks WHERE org_num = " + n(kOrg) + " AND year_month = '2025-07'"),
              "0");
    EXPECT_EQ(states(kOrg, 430010, "2025-07-01"), "settled/");
    EXPECT_EQ(states(kOrg, 430010, "2025-07-02"), "pending_review/");
    EXPECT_EQ(states(kOrg, 430011, "2025-07-31"), "in_progress/");
    EXPECT_EQ(states(kOrg, 430011, "2025-07-16"), "settled/") << "a memory of blanks gives 'settled'";
}

TEST_F(PeriodLocks, TheListShowsThirtySixMonthsWithTheLockersCurrentName) {
    constexpr int org = 4302;
    Console admin(server_->client(), login({.org_num = org, .id = 430201, .username = "locker", .real_name = "旧名"}, 2));
    employee({.org_num = org, .id = 430202, .username = "blank.name", .real_name = " "});
    // Forty months from 2020-01 to 2023-04, four more than the list returns. The lockers rotate by
    // i % 3: a named account, one whose real name is blank, and an id for which this test creates
    // no account.
    for (int i = 0; i < 40; ++i) {
        int by = i % 3 == 0 ? 430201 : i % 3 == 1 ? 430202 : 430299;
        exec("INSERT INTO attendance_native.period_locks (org_num, year_month, locked_by, locked_by_name, note, locked_at) "
             "VALUES (" + n(org) + ", to_char(date '2020-01-01' + make_interval(months => " + n(i) + "), 'YYYY-MM'), " + n(by) +
             ", '存的名字', '注" + n(i) + "', '2025-08-01 10:05:00+00')");
    }
    // Renamed after the locks were stored, with blanks around the new name, so the list must look
    // the name up when it is read and trim it.
    exec("UPDATE vorn_common.think_admin SET real_name = ' 新名 ' WHERE id = 430201");
    auto r = admin.get("/api/ta/period-locks");
    ASSERT_EQ(r.status, 200);
    Json items = r.json()["items"];
    ASSERT_EQ(items.size(), 36u);
    // Newest month first: i = 39 gives 2023-04, locked by 430201 since 39 % 3 is 0. The stored
    // 10:05 UTC is shown as 18:05, eight hours ahead.
    EXPECT_EQ(items[0], (Json{{"year_month", "2023-04"}, {"note", "注39"}, {"locked_by", 430201}, {"locked_by_name", "新名"},
                              {"locked_at", "2025-08-01 18:05"}}));
    // i = 38 belongs to the id without an account and shows an empty name, not the name stored
    // with the lock. i = 37 belongs to the blank real name and falls back to the username.
    EXPECT_EQ(items[1]["locked_by_name"], "");
    EXPECT_EQ(items[2]["locked_by_name"], "blank.name");
    // The 36th item is i = 4, so the four oldest months, 2020-01 to 2020-04, are the ones cut off.
    EXPECT_EQ(items[35]["year_month"], "2020-05");

    Console reader(server_->client(), login({.org_num = org, .id = 430203}, 0, "", "", true));
    EXPECT_EQ(reader.get("/api/ta/period-locks").json(), r.json());
    struct Case {
        int id, level;
        const char* rules;
        int status;
    };
    // At level 1 the rule decides: "33" may toggle and "34" may not. Level 2 needs no rule, and
    // level 0 without one is refused.
    for (const Case& c : {Case{430210, 1, "33", 200}, Case{430211, 1, "34", 403}, Case{430212, 0, "", 403},
                          Case{430213, 2, "", 200}}) {
        auto t = toggle(Console(server_->client(), login({.org_num = org, .id = c.id}, c.level, c.rules)),
                        Json{{"year_month", "2019-01"}, {"lock", true}});
        EXPECT_EQ(t.status, c.status) << c.id;
        if (c.status == 403) {
            EXPECT_EQ(t.json()["error"], "当前账号没有此权限");
        }
    }
    // This account is also level 0 without rules, yet it gets the read-only message and not the
    // permission one, so the read-only refusal takes precedence.
    auto readonly = toggle(reader, Json{{"year_month", "2019-01"}, {"lock", false}});
    EXPECT_EQ(readonly.status, 403);
    EXPECT_EQ(readonly.json()["error"], "只读审计角色仅允许查看与导出，无法执行新增、修改或删除操作");
}

TEST_F(PeriodLocks, ConcurrentTogglesAndRecomputesLeaveAConsistentMonth) {
    constexpr int org = 4303;
    constexpr int kStaff = 6;
    const std::vector<std::string> dates{"2024-05-06", "2024-05-07", "2024-05-08"};
    Console admin(server_->client(), login({.org_num = org, .id = 430301}, 2));
    for (int u = 0; u < kStaff; ++u) {
        employee({.org_num = org, .id = 430310 + u});
        for (const auto& d : dates) {
            stored_punch(org, 430310 + u, d, at(d, "09:00"), "in");
            // Each punch is turned into a stored day up front, giving 6 * 3 = 18 rows for the
            // toggles to act on.
            ASSERT_TRUE(recompute_attendance_day(pool(), org, 430310 + u, d));
        }
    }
    // Either outcome of the random toggles is accepted, but not a mixture: with a lock row all 18
    // days are locked, without one none are. It runs several separate queries, so it is called
    // only once the threads have been joined.
    auto consistent = [&] {
        bool locked = scalar("SELECT count(*) FROM attendance_native.period_locks WHERE org_num = " + n(org) +
                             " AND year_month = '2024-05'") == "1";
        std::string locked_days = scalar("SELECT count(*) FROM attendance_native.daily_records WHERE org_num = " + n(org) +
                                         " AND settlement_state = 'locked'");
        EXPECT_EQ(locked_days, locked ? n(kStaff * dates.size()) : "0") << (locked ? "locked" : "unlocked");
        // A remembered 'locked' would mean that a lock had recorded its own effect, and an
        // unlocked day with a memory would be a half-finished unlock.
        EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.daily_records WHERE org_num = " + n(org) +
                         " AND (pre_lock_settlement_state = 'locked' OR (settlement_state <> 'locked' AND "
                         "pre_lock_settlement_state <> ''))"),
                  "0");
    };
    for (int round = 0; round < 4; ++round) {
        // The workers only raise this flag and the main thread asserts on it after the join; it is
        // atomic because eight threads may write it.
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Each thread has its own generator with a distinct seed, for example 23 for round
                // 2 and thread 3, so the choices repeat from run to run even though the
                // interleaving does not.
                std::mt19937 random(round * 10 + t);
                for (int i = 0; i < 12; ++i) {
                    auto r = toggle(admin, Json{{"year_month", "2024-05"}, {"lock", random() % 2 == 0}});
                    if (r.status != 200) failed = true;
                }
            });
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 18; ++i) {
                    // The user and the date advance together, so a thread goes through the same
                    // six user and date pairs three times in 18 steps. Starting one step apart,
                    // the four threads meet on the same days.
                    int user = 430310 + (i + t) % kStaff;
                    if (!recompute_attendance_day(pool(), org, user, dates[(i + t) % dates.size()])) failed = true;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_FALSE(failed) << "round " << round;
        consistent();
    }
    // The last random toggle may have been either kind, so this ends on a known state and makes
    // sure the unlocked branch of the check is exercised.
    ASSERT_EQ(toggle(admin, Json{{"year_month", "2024-05"}, {"lock", false}}).status, 200);
    consistent();
}

TEST_F(PeriodLocks, ALockedMonthsDaysStayFrozenWhilePunchesAndSignBacksGoIn) {
    constexpr int org = 4304, user = 430410;
    const std::string date = "2024-03-05";
    Console admin(server_->client(), login({.org_num = org, .id = 430401}, 2));
    Console self(server_->client(), login({.org_num = org, .id = user}, 0));
    stored_punch(org, user, date, at(date, "08:58"), "in");
    ASSERT_TRUE(recompute_attendance_day(pool(), org, user, date));
    ASSERT_EQ(toggle(admin, Json{{"year_month", "2024-03"}, {"lock", true}}).status, 200);
    // Back-dated so that a rewrite which stamped the time would show even if every figure came out
    // the same.
    exec("UPDATE attendance_native.daily_records SET recomputed_at = '2001-01-01' WHERE org_num = " + n(org));
    const std::string frozen = "status, punch_count, work_minutes, settlement_state, result_version, recomputed_at";
    // Taken after the lock and the back-dating, as one text of all six columns, so each later
    // comparison covers them together.
    const std::string before = record_field(org, user, date, "row(" + frozen + ")::text");

    // A punch is still stored, and its day is not written.
    NewPunch p;
    p.org_num = org;
    p.user_id = user;
    p.punched_at = at(date, "18:03");
    p.punch_type = "out";
    p.source_type = "web";
    auto punched = record_punch(pool(), p, "", std::nullopt);
    ASSERT_TRUE(punched) << "a punch in a locked month is taken in";
    // The intake succeeds and reports the lock in the day's result, so a caller can tell a skipped
    // day from a failed one.
    EXPECT_TRUE(punched->day.locked);
    EXPECT_EQ(scalar("SELECT count(*) FROM attendance_native.punches WHERE org_num = " + n(org)), "2");
    EXPECT_EQ(record_field(org, user, date, "row(" + frozen + ")::text"), before);

    // Neither a recompute nor the bulk recompute writes the day.
    auto again = recompute_attendance_day(pool(), org, user, date);
    // A locked day is not an error: the recompute returns a result and flags it as locked.
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->locked);
    EXPECT_EQ(admin.send("POST", "/api/ta/daily/recompute", Json{{"work_date", date}}).status, 200);
    EXPECT_EQ(record_field(org, user, date, "row(" + frozen + ")::text"), before);

    // A sign-back of the frozen result is accepted, and the day stays locked.
    std::string id = record_field(org, user, date, "id");
    // Sent from the employee's own level 0 account, not the admin's.
    auto signed_back = self.send("POST", "/api/ta/daily/" + id + "/sign-back", Json{{"status", "confirmed"}});
    EXPECT_EQ(signed_back.status, 200) << signed_back.body;
    EXPECT_EQ(record_field(org, user, date, "signback_status || '/' || settlement_state"), "confirmed/locked");

    // Unlocked, the next recompute counts the punch taken in meanwhile.
    ASSERT_EQ(toggle(admin, Json{{"year_month", "2024-03"}, {"lock", false}}).status, 200);
    // The punch stored during the lock was never lost, only left out of the day, so this recompute
    // finds both 08:58 and 18:03.
    ASSERT_TRUE(recompute_attendance_day(pool(), org, user, date));
    EXPECT_EQ(record_field(org, user, date, "punch_count"), "2");
    EXPECT_NE(record_field(org, user, date, "settlement_state"), "locked");
}

TEST_F(PeriodLocks, TheNextRecomputeShowsAChangedShiftOrGroup) {
    constexpr int org = 4305, user = 430510;
    const std::string date = "2024-04-01";  // a Monday
    Console admin(server_->client(), login({.org_num = org, .id = 430501}, 2));
    employee({.org_num = org, .id = user});
    // Shift times are minutes after midnight: 540 to 1080 is 09:00 to 18:00, and 480 to 1020 is
    // 08:00 to 17:00.
    std::int64_t a = shift(org, "A", "甲班", 540, 1080);
    std::int64_t b = shift(org, "B", "乙班", 480, 1020);
    std::int64_t g = group(org, "全员", a);
    stored_punch(org, user, date, at(date, "09:20"), "in");
    stored_punch(org, user, date, at(date, "18:10"), "out");
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this lambda, not
    // the test.
    auto recompute = [&] { ASSERT_TRUE(recompute_attendance_day(pool(), org, user, date)); };
    auto figures = [&] { return record_field(org, user, date, "status || '/' || late_minutes || '/' || shift_name"); };
    recompute();
    // The punch at 09:20 is minute 560, which is 20 past the start at 540.
    EXPECT_EQ(figures(), "late/20/甲班");

    auto shift_body = Json{{"code", "A"}, {"name", "甲班十点"}, {"start_minute", 600}, {"end_minute", 1080}};
    ASSERT_EQ(admin.send("PUT", "/api/ta/shifts/" + n(a), shift_body).status, 200);
    EXPECT_EQ(figures(), "late/20/甲班") << "a stored day keeps its values until it is recomputed";
    recompute();
    // The shift now starts at minute 600, so the same punch at 560 is early and no longer late.
    EXPECT_EQ(figures(), "normal/0/甲班十点");

    auto group_body = Json{{"name", "全员"}, {"default_shift_id", b}};
    ASSERT_EQ(admin.send("PUT", "/api/ta/groups/" + n(g), group_body).status, 200);
    recompute();
    // With the group moved to the second shift, 560 - 480 gives 80 minutes late from the same
    // punches.
    EXPECT_EQ(figures(), "late/80/乙班");
    EXPECT_EQ(record_field(org, user, date, "shift_id"), n(b));

    // The name and default shift are sent again with the new workdays, so the working days are the
    // one thing this request changes.
    ASSERT_EQ(admin.send("PUT", "/api/ta/groups/" + n(g), merged(group_body, {{"workdays", {2, 3, 4, 5, 6}}})).status, 200);
    recompute();
    EXPECT_EQ(record_field(org, user, date, "status"), "overtime") << "Monday is no longer a working day: the day is worked overtime";

    ASSERT_EQ(admin.send("DELETE", "/api/ta/shifts/" + n(b), Json::object()).status, 200);
    recompute();
    // The group was last pointed at the deleted shift, yet the day falls back to the first one.
    // The coalesce turns a day without a shift into 'none', which would fail the comparison
    // visibly.
    EXPECT_EQ(record_field(org, user, date, "coalesce(shift_id::text, 'none')"), n(a)) << "the default shift takes over";
}

}  // namespace
}  // namespace tessaro::ta
